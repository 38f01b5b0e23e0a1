#pragma once
// Forming click regions from the detector's logits, and the contrast gate.
//
// A region opens at the first logit above the lower threshold (the upper one
// less the hysteresis drop), grows while logits stay above it with gaps of at
// most `merge` detector samples, and when it closes is accepted if its peak
// logit exceeds the upper threshold and, padded by `pre` samples in front and
// `post` after, it spans at most `max_region`. The engine forms its repair
// regions this way at the user's threshold, the percussion protector its
// transient events at a fixed one.
//
// The contrast gate: a click is a sharp local event, so the curvature inside
// a candidate region should stand far above the typical curvature around it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "lathe/model.h"

namespace lathe {

// A range [start, end) of detector indices.
struct DetectorSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Region forming on one channel's logits.
class RegionFormer {
public:
    // Accepts nothing until it is given settings.
    RegionFormer() = default;
    // The region settings of `post` at the upper threshold `upper`.
    RegionFormer(const PostConfig& post, float upper) noexcept;

    // Sets the upper threshold and derives the lower one from it: the upper
    // less the drop, never above the upper. A NaN drop leaves the lower at the
    // upper; a NaN upper makes both NaN, so that nothing opens.
    void set_threshold(float upper) noexcept;
    double upper() const noexcept { return upper_; }
    double lower() const noexcept { return lower_; }

    // Takes logit x for detector index n (one more than the previous call's);
    // returns the padded region that closed and was accepted at it.
    std::optional<DetectorSpan> push(std::uint64_t n, float x) noexcept;
    // Detector index before which no region accepted from now on can start:
    // the open region counts only while it can still be accepted.
    std::uint64_t frontier() const noexcept;
    // Forgets the open region and the position; the settings stay.
    void reset() noexcept;

private:
    struct Open {
        std::uint64_t start;
        std::uint64_t end;
        float peak;
    };
    DetectorSpan padded(const Open& r) const noexcept;
    bool acceptable_length(const Open& r) const noexcept;

    std::optional<Open> open_;
    std::uint64_t next_ = 0;
    double upper_ = std::numeric_limits<double>::quiet_NaN();
    double lower_ = std::numeric_limits<double>::quiet_NaN();
    double drop_ = 0.0;
    std::uint64_t merge_ = 0;
    std::uint64_t pre_ = 0;
    std::uint64_t post_ = 0;
    std::uint64_t max_region_ = 0;
};

namespace post {

// Peak curvature |x[i-1] + (x[i+1] - 2 x[i])| over the region [a, b) divided by
// the median curvature of up to `context` samples on each side, leaving out a
// guard of 20 samples next to the region. Degenerate regions give 0.0, a region
// of NaN curvature gives -infinity. `scratch` holds the background; its previous
// contents are discarded and its capacity is reused.
double contrast_with_scratch(std::span<const float> x, std::size_t a, std::size_t b,
                             std::uint64_t context, std::vector<double>& scratch) noexcept;

}  // namespace post
}  // namespace lathe
