#include "features_asinh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lathe {
namespace {

std::uint32_t library_bits(double x) { return std::bit_cast<std::uint32_t>(static_cast<float>(std::asinh(x))); }

// Every version this processor runs, each against the library.
class AsinhToFloat : public ::testing::TestWithParam<AsinhKernel> {
protected:
    void expect_library_bits(const std::vector<double>& x) const {
        std::vector<float> got(x.size());
        GetParam().run(x.data(), got.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (std::isnan(x[i])) {
                EXPECT_TRUE(std::isnan(got[i]));
            } else {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), library_bits(x[i])) << std::hexfloat << x[i];
            }
        }
        // One by one too: a single value takes the same path as a block's.
        for (std::size_t i = 0; i < x.size(); i += 1 + x.size() / 997) {
            float one = 0.0f;
            GetParam().run(&x[i], &one, 1);
            if (!std::isnan(x[i])) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(one), library_bits(x[i])) << std::hexfloat << x[i];
            }
        }
    }
};

TEST_P(AsinhToFloat, EdgesGiveTheLibrarysBits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double limit = asinh_polynomial_limit;
    std::vector<double> x;
    for (double v : {0.0, 5e-324, 1e-300, 0x1p-29, 0x1p-28, 1e-9, std::nextafter(limit, 0.0), limit,
                     std::nextafter(limit, 1.0), 1.0, 3.0, 1e6, 1e300, inf,
                     std::numeric_limits<double>::quiet_NaN()}) {
        x.push_back(v);
        x.push_back(-v);
    }
    expect_library_bits(x);
}

// Magnitudes from far below to beyond the polynomial's range, both signs.
TEST_P(AsinhToFloat, SpreadOfArgumentsGivesTheLibrarysBits) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> exponent(-30.0, 3.0);
    std::vector<double> x(1'000'003);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::exp2(exponent(rng)) * (i % 2 == 0 ? 1.0 : -1.0);
    expect_library_bits(x);
}

// Arguments whose inverse sine lies right at or next to the midpoint between
// two floats, where only the library can tell which way it rounds.
TEST_P(AsinhToFloat, ResultsAtFloatMidpointsGiveTheLibrarysBits) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> result(1e-6f, 0.48f);
    std::vector<double> x;
    for (int i = 0; i < 20'000; ++i) {
        const float below = result(rng);
        const float above = std::nextafter(below, 1.0f);
        const double midpoint = (static_cast<double>(below) + static_cast<double>(above)) / 2.0;
        double v = std::sinh(midpoint);
        for (int step = 0; step < 3; ++step) v = std::nextafter(v, 0.0);
        for (int step = 0; step < 7; ++step, v = std::nextafter(v, 1.0)) x.push_back(v);
    }
    expect_library_bits(x);
}

INSTANTIATE_TEST_SUITE_P(Kernels, AsinhToFloat, ::testing::ValuesIn(asinh_to_float_kernels().begin(), asinh_to_float_kernels().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lathe
