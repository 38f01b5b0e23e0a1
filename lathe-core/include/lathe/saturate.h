#pragma once
// Integer arithmetic that stops at the ends of its range instead of wrapping:
// positions and lengths never go below 0, sizes derived from a rate never
// wrap round, and a real quantity beyond an integer's range becomes its
// nearest end.
#include <cstdint>
#include <limits>

namespace lathe {

// a - b, or 0 when b is larger.
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept {
    return a > b ? a - b : 0;
}

// a + b, or the largest value when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return b > max - a ? max : a + b;
}

// a x b, or the largest value when the product does not fit.
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return b != 0 && a > max / b ? max : a * b;
}

// The value, or the largest 32-bit value when it is larger.
constexpr std::uint32_t saturate_u32(std::uint64_t value) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value < max ? value : max);
}

// A real converted toward zero into 0 .. 2^64 - 1: NaN and negatives give 0,
// 2^64 and above the largest value.
constexpr std::uint64_t to_u64_saturating(double x) noexcept {
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// A real converted toward zero into the signed 64-bit range: NaN gives 0,
// values beyond either end that end.
constexpr std::int64_t to_i64_saturating(double x) noexcept {
    constexpr double two_to_63 = 9223372036854775808.0;
    if (x != x) return 0;
    if (x >= two_to_63) return std::numeric_limits<std::int64_t>::max();
    if (x <= -two_to_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace lathe
