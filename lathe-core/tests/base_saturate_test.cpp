// Saturating arithmetic at the ends of its ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lathe/saturate.h"

namespace lathe {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_i64 = std::numeric_limits<std::int64_t>::min();

// Each operation is tried just inside its limit and just past it, where plain unsigned arithmetic
// would wrap to a small or huge wrong value.
TEST(Saturate, IntegersStopAtTheEnds) {
    EXPECT_EQ(saturating_sub(5, 3), 2u);
    EXPECT_EQ(saturating_sub(3, 5), 0u);
    EXPECT_EQ(saturating_sub(0, max_u64), 0u);
    // The first sum lands exactly on the maximum without overflow; the second would wrap to 0.
    EXPECT_EQ(saturating_add(max_u64 - 1, 1), max_u64);
    EXPECT_EQ(saturating_add(max_u64 - 1, 2), max_u64);
    EXPECT_EQ(saturating_add(2, 3), 5u);
    // The product 2^63 still fits, while 2^64 in the next check would wrap to 0.
    EXPECT_EQ(saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 31), std::uint64_t{1} << 63);
    EXPECT_EQ(saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), max_u64);
    // A zero factor must give 0 even beside the largest value.
    EXPECT_EQ(saturating_mul(max_u64, 0), 0u);
    EXPECT_EQ(saturating_mul(3, 7), 21u);
    EXPECT_EQ(saturate_u32(4294967295u), 4294967295u);
    // One past the 32-bit maximum, which plain truncation would turn into 0.
    EXPECT_EQ(saturate_u32(4294967296u), 4294967295u);
    EXPECT_EQ(saturate_u32(100448), 100448u);
}

TEST(Saturate, RealsConvertTowardZeroWithinRange) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // One input with its expected unsigned and signed results, since the same value can fit one
    // type and saturate the other: 2^63 is exact as unsigned but one too large as signed.
    const struct {
        double x;
        std::uint64_t u;
        std::int64_t i;
    } cases[] = {
        {0.0, 0, 0},
        {2.9, 2, 2},
        {-2.9, 0, -2},
        {nan, 0, 0},
        {inf, max_u64, max_i64},
        {-inf, 0, min_i64},
        {9223372036854775808.0, 9223372036854775808u, max_i64},    // 2^63
        {-9223372036854775808.0, 0, min_i64},                      // -2^63
        {18446744073709549568.0, 18446744073709549568u, max_i64},  // largest double below 2^64
        {18446744073709551616.0, max_u64, max_i64},                // 2^64
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_u64_saturating(c.x), c.u) << c.x;
        EXPECT_EQ(to_i64_saturating(c.x), c.i) << c.x;
    }
}

}  // namespace
}  // namespace lathe
