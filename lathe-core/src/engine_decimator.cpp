// The decimating low-pass in front of the detector.
#include <bit>
#include <cmath>
#include <numbers>

#include "engine_decimator.h"
#include "engine_plan.h"
#include "lathe/memory.h"

namespace lathe::engine {

namespace {

// Pass band edge as a fraction of the decimated rate: below its Nyquist
// frequency, so that what folds back lies in the stop band.
constexpr double cutoff_of_decimated_rate = 0.45;

}  // namespace

Decimator::Decimator(std::uint64_t factor)
    : taps_(2 * decimator_half_taps * factor + 1),
      left_(2 * std::bit_ceil(2 * decimator_half_taps * factor + 1)),
      right_(left_.size()),
      factor_(factor),
      delay_(decimator_half_taps * factor),
      mask_(left_.size() / 2 - 1) {
    const double span = static_cast<double>(2 * decimator_half_taps * factor);
    const double w = (cutoff_of_decimated_rate / static_cast<double>(factor)) * 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < taps_.size(); ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(delay_);
        const double sinc = x == 0.0 ? 1.0 : std::sin(x * w) / (x * w);
        const double theta = static_cast<double>(i) * 2.0 * std::numbers::pi / span;
        const double blackman = std::cos(2.0 * theta) * 0.08 + (std::cos(theta) * -0.5 + 0.42);
        taps_[i] = blackman * sinc;
    }
    double sum = -0.0;
    for (double tap : taps_) {
        sum += tap;
    }
    for (double& tap : taps_) {
        tap /= sum;
    }
}

std::optional<std::pair<float, float>> Decimator::push(float left, float right) noexcept {
    const std::uint64_t c = pos_++;
    // Each sample is stored twice, one ring length apart, so that the taps
    // read the newest 64 x m + 1 samples as one contiguous stretch.
    const std::uint64_t slot = c & mask_;
    const std::size_t ring = mask_ + 1;
    left_[slot] = left_[slot + ring] = left;
    right_[slot] = right_[slot + ring] = right;
    if (c < delay_ || (c - delay_) % factor_ != 0) {
        return std::nullopt;
    }
    // At the stream start there is nothing older than sample 0 to weigh.
    const std::uint64_t last = std::min<std::uint64_t>(c, taps_.size() - 1);
    const double* l = left_.data() + slot + ring;
    const double* r = right_.data() + slot + ring;
    double yl = -0.0;
    double yr = -0.0;
    for (std::uint64_t k = 0; k <= last; ++k) {
        yl += taps_[k] * l[-static_cast<std::ptrdiff_t>(k)];
        yr += taps_[k] * r[-static_cast<std::ptrdiff_t>(k)];
    }
    return std::pair{static_cast<float>(yl), static_cast<float>(yr)};
}

void Decimator::reset() noexcept {
    pos_ = 0;
    std::fill(left_.begin(), left_.end(), 0.0);
    std::fill(right_.begin(), right_.end(), 0.0);
}

std::size_t Decimator::memory_bytes() const noexcept {
    return sizeof(Decimator) + heap_bytes(taps_) + heap_bytes(left_) + heap_bytes(right_);
}

}  // namespace lathe::engine
