#pragma once
// How the engine meets a sample rate: the detector runs at its native 48 kHz
// (44.1 kHz is close enough to run as it is), reads higher rates decimated by
// a whole factor, and is validated only at the native rates.
#include <cstdint>

namespace lathe::engine {

// The detector's native rate; other rates are decimated towards it.
inline constexpr double native_rate_hz = 48000.0;
inline constexpr std::uint64_t max_factor = 8;

// Decimation factor m for a sample rate: round(rate / 48 kHz), 1 to 8; 1 for
// rates that are not positive and finite.
std::uint64_t rate_factor(float rate) noexcept;

// How well the engine supports a rate: the native 44.1 and 48 kHz (within
// half a hertz); 88.2 kHz up to below 408 kHz, decimated by 2 to 8, as an
// experimental path; every other rate, including those that are not positive
// and finite, unsupported (the engine still runs at factor `rate_factor`).
enum class RateSupport : std::uint8_t { Native, ExperimentalDecimated, Unsupported };
RateSupport rate_support(float rate) noexcept;

}  // namespace lathe::engine
