#include "lathe/post.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "alloc_counter.h"

namespace lathe {
namespace {

constexpr double median_floor = 1e-12;
constexpr double click_curvature = 100.0;

// Samples whose curvature |x[i-1] - 2 x[i] + x[i+1]| is the given value at the
// given positions and 0 elsewhere (built by integrating the second difference;
// small integers stay exact in 32-bit floats).
std::vector<float> with_curvatures(std::size_t length, const std::map<std::size_t, double>& at) {
    std::vector<double> x(length, 0.0);
    for (std::size_t i = 1; i + 1 < length; ++i) {
        const auto hit = at.find(i);
        const double second_difference = hit == at.end() ? 0.0 : hit->second;
        x[i + 1] = second_difference + 2.0 * x[i] - x[i - 1];
    }
    return {x.begin(), x.end()};
}

struct Case {
    const char* name;
    std::vector<float> x;
    std::size_t a, b, context;
    double expected;
};

TEST(ContrastGate, ScoresAgainstTheBackgroundMedian) {
    const double inf = std::numeric_limits<double>::infinity();
    // Region [23, 24) with its click; background from the left [1, 3) and,
    // depending on the length, from the right [44, n - 1).
    const std::map<std::size_t, double> three = {
        {1, 2.0}, {2, 9.0}, {23, click_curvature}, {44, 4.0}};
    std::map<std::size_t, double> four = three;
    four[45] = 7.0;
    std::vector<float> impulse(200, 0.0f);
    impulse[50] = 0.25f;
    std::vector<float> nan_region(100, 0.0f);
    nan_region[50] = std::numeric_limits<float>::quiet_NaN();

    const std::vector<Case> cases = {
        {"no samples", {}, 0, 0, 10, 0.0},
        {"one sample", {1.0f}, 0, 1, 10, 0.0},
        {"empty region", with_curvatures(60, three), 23, 23, 22, 0.0},
        {"region only at the first sample", with_curvatures(60, three), 0, 1, 22, 0.0},
        {"region only at the last sample", with_curvatures(60, three), 59, 60, 22, 0.0},
        {"background entirely in the guards", with_curvatures(60, three), 23, 24, 20,
         click_curvature / median_floor},
        {"median of three", with_curvatures(46, three), 23, 24, 22,
         click_curvature / (4.0 + median_floor)},
        {"median of four", with_curvatures(47, four), 23, 24, 22,
         click_curvature / (5.5 + median_floor)},
        {"impulse in silence", impulse, 50, 51, 40, 0.5 / median_floor},
        {"region of NaN curvature", nan_region, 50, 51, 40, -inf},
    };
    std::vector<double> scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.assign(7, 123.0);  // stale contents must not count
        EXPECT_EQ(post::contrast_with_scratch(c.x, c.a, c.b, c.context, scratch), c.expected);
    }
}

TEST(ContrastGate, NanCurvatureRanksAboveEveryNumberInTheMedian) {
    // A NaN first sample makes the curvature at 1, and only there, NaN; the
    // background is then NaN, 9, 4 (and 7): in the total order of doubles NaN
    // is the largest.
    const auto nan_first = [](std::vector<float> x) {
        x[0] = std::numeric_limits<float>::quiet_NaN();
        return x;
    };
    const std::vector<Case> cases = {
        {"odd count", nan_first(with_curvatures(46, {{2, 9.0}, {23, click_curvature}, {44, 4.0}})),
         23, 24, 22, click_curvature / (9.0 + median_floor)},
        {"even count",
         nan_first(with_curvatures(47, {{2, 9.0}, {23, click_curvature}, {44, 4.0}, {45, 7.0}})),
         23, 24, 22, click_curvature / ((9.0 + 7.0) / 2.0 + median_floor)},
    };
    std::vector<double> scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post::contrast_with_scratch(c.x, c.a, c.b, c.context, scratch), c.expected);
    }
}

TEST(ContrastGate, ReusesTheScratchCapacity) {
    std::vector<float> x(4000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    x[2000] += 0.5f;
    std::vector<double> scratch;
    scratch.reserve(4000);
    test::AllocationScope scope;
    const double score = post::contrast_with_scratch(x, 2000, 2001, 1500, scratch);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(scratch.capacity(), 4000u);
    EXPECT_GT(score, 100.0);
}

}  // namespace
}  // namespace lathe
