/*
 * Replaces the real detector's logits with ones taken from prepared marks. mark_events turns event
 * positions into flags on the detector's coarser time grid; each push runs the detector, and when
 * a frame comes out, mark looks up the flags of the samples that frame judges. The running push
 * count links frames to flags.
 */
#include "marked_detector.h"

#include <algorithm>
#include <utility>

namespace lathe::bench {

std::vector<std::uint8_t> mark_events(const std::vector<std::size_t>& starts, std::size_t width,
                                      std::size_t input_length, std::uint64_t factor) {
    // The extra flag covers a last partial group: 10 input samples at factor 4 need 3 flags.
    std::vector<std::uint8_t> marked(input_length / factor + 1, 0);
    for (const std::size_t s : starts) {
        // Flags each detector sample the event touches: start 10, width 4 and factor 4 cover
        // inputs 10 to 13, so flags 2 and 3. The width must be at least 1.
        for (std::uint64_t n = s / factor; n <= (s + width - 1) / factor && n < marked.size(); ++n) {
            marked[n] = 1;
        }
    }
    return marked;
}

MarkedDetector::MarkedDetector(const Model& model, std::vector<std::uint8_t> marked)
    : MarkedDetector(model, marked, marked) {}

MarkedDetector::MarkedDetector(const Model& model, std::vector<std::uint8_t> left, std::vector<std::uint8_t> right)
    : detector_(model), left_(std::move(left)), right_(std::move(right)) {}

std::optional<StereoLogits> MarkedDetector::push(float left, float right) noexcept {
    std::optional<StereoLogits> frame = detector_.push(left, right);
    // Uses this push's own index, so the count goes up only afterwards.
    if (frame) mark(pushes_, *frame);
    ++pushes_;
    return frame;
}

void MarkedDetector::push_block(std::span<const float> left, std::span<const float> right,
                                std::span<std::optional<StereoLogits>> out) noexcept {
    detector_.push_block(left, right, out);
    const std::size_t n = std::min({left.size(), right.size(), out.size()});
    for (std::size_t i = 0; i < n; ++i, ++pushes_) {
        if (out[i]) mark(pushes_, *out[i]);
    }
}

void MarkedDetector::mark(std::uint64_t k, StereoLogits& frame) const noexcept {
    for (std::size_t v = 0; v < logits_per_frame; ++v) {
        // The index is negative while the delay has not yet been filled; such samples, and those
        // past the marks, read as quiet.
        const std::int64_t n = judged_sample_index(k, v, detector_.delay());
        auto logit = [n](const std::vector<std::uint8_t>& marks) {
            return n >= 0 && static_cast<std::size_t>(n) < marks.size() && marks[n] != 0 ? mark_logit : quiet_logit;
        };
        frame.left[v] = logit(left_);
        frame.right[v] = logit(right_);
    }
}

void MarkedDetector::reset() noexcept {
    // The count must restart with the detector, or later frames would look up the wrong flags.
    detector_.reset();
    pushes_ = 0;
}

}  // namespace lathe::bench
