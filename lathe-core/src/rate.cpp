#include "lathe/rate.h"

#include <cmath>

namespace lathe::engine {
namespace {

// Within half a hertz of a native rate counts as that rate.
constexpr double native_tolerance_hz = 0.5;
// The decimated path starts half a hertz below 88.2 kHz and ends below the
// rate where the factor would pass 8 (8.5 x 48 kHz).
constexpr double decimated_from_hz = 88199.5;
constexpr double decimated_below_hz = 408000.0;

}  // namespace

std::uint64_t rate_factor(float rate) noexcept {
    if (!std::isfinite(rate) || !(rate > 0.0f)) {
        return 1;
    }
    const double q = std::round(static_cast<double>(rate) / native_rate_hz);
    if (q >= static_cast<double>(max_factor)) {
        return max_factor;
    }
    return q < 1.0 ? 1 : static_cast<std::uint64_t>(q);
}

RateSupport rate_support(float rate) noexcept {
    if (!(rate > 0.0f) || !std::isfinite(rate)) return RateSupport::Unsupported;
    const double hz = rate;
    if (std::fabs(hz - 44100.0) < native_tolerance_hz || std::fabs(hz - native_rate_hz) < native_tolerance_hz) {
        return RateSupport::Native;
    }
    if (hz >= decimated_from_hz && hz < decimated_below_hz) return RateSupport::ExperimentalDecimated;
    return RateSupport::Unsupported;
}

}  // namespace lathe::engine
