#include "lathe/post.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "lathe/saturate.h"

namespace lathe {

RegionFormer::RegionFormer(const PostConfig& post, float upper) noexcept
    : drop_(post.ext_drop), merge_(post.merge), pre_(post.pre), post_(post.post), max_region_(post.max_region) {
    set_threshold(upper);
}

void RegionFormer::set_threshold(float upper) noexcept {
    upper_ = upper;
    // fmin ignores a NaN operand: a NaN drop leaves the lower at the upper.
    lower_ = std::fmin(upper_ - drop_, upper_);
}

DetectorSpan RegionFormer::padded(const Open& r) const noexcept {
    return {saturating_sub(r.start, pre_), r.end + post_ + 1};
}

bool RegionFormer::acceptable_length(const Open& r) const noexcept {
    const DetectorSpan s = padded(r);
    return s.end - s.start <= max_region_;
}

std::optional<DetectorSpan> RegionFormer::push(std::uint64_t n, float x) noexcept {
    const double xd = x;
    std::optional<DetectorSpan> accepted;
    if (open_ && n - open_->end <= merge_) {
        if (xd > lower_) {
            open_->end = n;
            open_->peak = std::max(x, open_->peak);
        }
    } else {
        if (open_) {
            const Open closed = *open_;
            open_.reset();
            if (static_cast<double>(closed.peak) > upper_ && acceptable_length(closed)) {
                accepted = padded(closed);
            }
        }
        if (xd > lower_) {
            open_ = Open{n, n, x};
        }
    }
    next_ = n + 1;
    return accepted;
}

std::uint64_t RegionFormer::frontier() const noexcept {
    std::uint64_t base = next_;
    // A region that is already too long can never be accepted, so it does
    // not hold the frontier back.
    if (open_ && acceptable_length(*open_)) {
        base = std::min(next_, open_->start);
    }
    return saturating_sub(base, pre_);
}

void RegionFormer::reset() noexcept {
    open_.reset();
    next_ = 0;
}

namespace post {
namespace {

// Keeps the click's own rising and falling edges out of the background.
constexpr std::size_t guard_samples = 20;
// Lets a background of exact silence give a huge finite-or-infinite ratio
// instead of a division by zero.
constexpr double median_floor = 1e-12;

double curvature(std::span<const float> x, std::size_t i) noexcept {
    const double before = x[i - 1];
    const double here = x[i];
    const double after = x[i + 1];
    return std::fabs(before + (after - 2.0 * here));
}

void append_curvatures(std::span<const float> x, std::size_t from, std::size_t to,
                       std::vector<double>& out) {
    for (std::size_t i = from; i < to; ++i) out.push_back(curvature(x, i));
}

// Median in the total order of doubles (NaN above infinity), found by
// selection rather than a full sort; reorders `values`.
double median(std::vector<double>& values) noexcept {
    if (values.empty()) return 0.0;
    const auto less = [](double l, double r) { return std::strong_order(l, r) < 0; };
    const std::size_t k = values.size() / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(values.begin(), middle, values.end(), less);
    if (values.size() % 2 != 0) return *middle;
    return (*middle + *std::max_element(values.begin(), middle, less)) / 2.0;
}

}  // namespace

double contrast_with_scratch(std::span<const float> x, std::size_t a, std::size_t b,
                             std::uint64_t context, std::vector<double>& scratch) noexcept {
    const std::size_t n = x.size();
    if (n <= 1) return 0.0;
    a = std::max<std::size_t>(a, 1);
    b = std::min(b, n - 1);
    if (a >= b) return 0.0;

    double peak = -std::numeric_limits<double>::infinity();
    for (std::size_t i = a; i < b; ++i) peak = std::fmax(peak, curvature(x, i));

    const std::size_t lo = a - 1 > context ? a - context : 1;
    const std::size_t hi = std::min<std::size_t>(n - 1, b + std::min<std::size_t>(context, n));
    scratch.clear();
    if (a > guard_samples) append_curvatures(x, lo, a - guard_samples, scratch);
    append_curvatures(x, b + guard_samples, hi, scratch);
    return peak / (median(scratch) + median_floor);
}

}  // namespace post
}  // namespace lathe
