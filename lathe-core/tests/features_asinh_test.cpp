#include "features_asinh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace lathe {
namespace {

void expect_library_bits(double x) {
    const auto want = static_cast<float>(std::asinh(x));
    float got = 0.0f;
    asinh_to_float(&x, &got, 1);
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << x;
    } else {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << std::hexfloat << x;
    }
}

TEST(AsinhToFloat, EdgesGiveTheLibrarysBits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double limit = asinh_polynomial_limit;
    for (double x : {0.0, -0.0, 5e-324, -1e-300, 0x1p-29, 0x1p-28, 1e-9, std::nextafter(limit, 0.0), limit,
                     std::nextafter(limit, 1.0), 1.0, 3.0, 1e6, 1e300, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN()}) {
        expect_library_bits(x);
        expect_library_bits(-x);
    }
}

// Magnitudes from far below to beyond the polynomial's range, both signs, in
// one array as the features hand them over, and one by one.
TEST(AsinhToFloat, SpreadOfArgumentsGivesTheLibrarysBits) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> exponent(-30.0, 3.0);
    std::vector<double> x(1'000'003);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::exp2(exponent(rng)) * (i % 2 == 0 ? 1.0 : -1.0);
    std::vector<float> got(x.size());
    asinh_to_float(x.data(), got.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(static_cast<float>(std::asinh(x[i]))))
            << std::hexfloat << x[i];
    }
    for (std::size_t i = 0; i < x.size(); i += 101) expect_library_bits(x[i]);
}

// Arguments whose inverse sine lies right at or next to the midpoint between
// two floats, where only the library can tell which way it rounds.
TEST(AsinhToFloat, ResultsAtFloatMidpointsGiveTheLibrarysBits) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> result(1e-6f, 0.48f);
    for (int i = 0; i < 20'000; ++i) {
        const float below = result(rng);
        const float above = std::nextafter(below, 1.0f);
        const double midpoint = (static_cast<double>(below) + static_cast<double>(above)) / 2.0;
        double x = std::sinh(midpoint);
        for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0);
        for (int step = 0; step < 7; ++step, x = std::nextafter(x, 1.0)) expect_library_bits(x);
    }
}

}  // namespace
}  // namespace lathe
