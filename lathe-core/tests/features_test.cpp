/*
 * Checks the features computed per sample and channel: the first and second differences, each
 * divided by a sliding geometric mean of its own magnitude and compressed with an inverse
 * hyperbolic sine. A slow reference that sums each window afresh gives the expected values, within
 * a small tolerance because the running sums round differently. Where two routes should do
 * identical arithmetic, as with blocks, a reset state or a second channel, the results must be
 * equal exactly. The state carries history from call to call, so samples must be fed to each
 * channel in stream order.
 */
#include "lathe/features.h"

#include <gtest/gtest.h>

#include "alloc_counter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <limits>
#include <random>
#include <vector>

namespace lathe {
namespace {

// The floor is ten times eps, so after a silent stretch, where the mean magnitude falls to eps,
// the floor sets the divisor.
FeatureConfig config_with_window(std::uint64_t nw) {
    return FeatureConfig{.eps = 1e-6, .floor = 1e-5, .nw = nw, .asinh_scale = 8.0};
}

// The exponential of a mean of logs is the geometric mean of the magnitudes. A difference equal to
// that mean gives a ratio of 1 and, with a scale of 8, a feature of asinh(1 / 8), about 0.1247.
float expected_feature(double difference, double mean_log, const FeatureConfig& config) {
    return static_cast<float>(std::asinh((difference / std::fmax(std::exp(mean_log), config.floor)) /
                                         config.asinh_scale));
}

// Features computed the slow way: every window mean summed afresh.
std::vector<FeaturePair> brute_force_features(const std::vector<double>& x,
                                              const FeatureConfig& config) {
    std::vector<double> d(x.size());
    std::vector<double> dd(x.size());
    std::vector<double> log_d(x.size());
    std::vector<double> log_dd(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        // The stream is taken to be zero before its first sample, so the first sample gives d = dd
        // = x.
        d[n] = x[n] - (n > 0 ? x[n - 1] : 0.0);
        dd[n] = d[n] - (n > 0 ? d[n - 1] : 0.0);
        log_d[n] = std::log(std::fabs(d[n]) + config.eps);
        log_dd[n] = std::log(std::fabs(dd[n]) + config.eps);
    }
    std::vector<FeaturePair> out;
    for (std::size_t n = 0; n < x.size(); ++n) {
        // The window ends at n and is shorter until nw samples exist. With nw = 7, n = 3 averages
        // samples 0 to 3 and n = 7 averages 1 to 7. Comparing before subtracting keeps the
        // unsigned index from wrapping.
        const std::size_t first = n + 1 >= config.nw ? n + 1 - config.nw : 0;
        long double sum_d = 0.0L;
        long double sum_dd = 0.0L;
        for (std::size_t i = first; i <= n; ++i) {
            sum_d += log_d[i];
            sum_dd += log_dd[i];
        }
        const double count = static_cast<double>(n + 1 - first);
        out.push_back({expected_feature(d[n], static_cast<double>(sum_d) / count, config),
                       expected_feature(dd[n], static_cast<double>(sum_dd) / count, config)});
    }
    return out;
}

// Music-like test signal: a slow tone, a level that swells, noise and a few
// clicks, so the means see both quiet and loud stretches.
std::vector<double> test_signal(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<double> x(length);
    for (std::size_t n = 0; n < length; ++n) {
        // The level moves between 0.05 and 0.35, since the squared sine stays within 0 and 1.
        const double level = 0.05 + 0.3 * std::sin(0.0007 * static_cast<double>(n)) *
                                         std::sin(0.0007 * static_cast<double>(n));
        x[n] = level * std::sin(0.031 * static_cast<double>(n)) + noise(rng);
        // Puts clicks at 500, 1497, 2494 and so on.
        if (n % 997 == 500) x[n] += 0.8;
    }
    return x;
}

TEST(FeatureState, MatchesBruteForceWindowMeansForSeveralWindows) {
    struct Case {
        std::uint64_t nw;
        double asinh_scale;  // a power of two is applied as a multiplication
    };
    for (const Case& c : {Case{1, 8.0}, Case{2, 8.0}, Case{7, 3.0}, Case{64, 8.0},
                          Case{2048, 8.0}, Case{2048, 0.7}}) {
        SCOPED_TRACE(testing::Message() << "nw " << c.nw << ", scale " << c.asinh_scale);
        const std::uint64_t nw = c.nw;
        FeatureConfig config = config_with_window(nw);
        config.asinh_scale = c.asinh_scale;
        // Past three wraps of the ring, so sliding and re-summing are both covered.
        const std::size_t length = 3 * nw + 1500;
        // Different seeds give the channels different signals, so a mix-up between the interleaved
        // calls would show.
        const std::vector<double> left = test_signal(length, 1);
        const std::vector<double> right = test_signal(length, 2);
        const auto want_left = brute_force_features(left, config);
        const auto want_right = brute_force_features(right, config);

        // The sums' last bits differ, which may move a float by one step.
        constexpr double float_step = 2e-6;
        FeatureState state(config);
        for (std::size_t n = 0; n < length; ++n) {
            const FeaturePair l = state.channel(0, left[n]);
            const FeaturePair r = state.channel(1, right[n]);
            ASSERT_NEAR(l.g1, want_left[n].g1, float_step) << n;
            ASSERT_NEAR(l.g2, want_left[n].g2, float_step) << n;
            ASSERT_NEAR(r.g1, want_right[n].g1, float_step) << n;
            ASSERT_NEAR(r.g2, want_right[n].g2, float_step) << n;
        }
    }
}

// Blocks of any size, longer ones than the state takes at once among them,
// give exactly the features of one sample at a time.
TEST(FeatureState, BlocksGiveTheSampleBySampleBits) {
    const FeatureConfig config = config_with_window(64);
    const std::vector<double> x = test_signal(3000, 8);
    // Both routes must start from the same floats. Feeding the doubles of x to the single-sample
    // route would compare different inputs.
    const std::vector<float> samples(x.begin(), x.end());
    FeatureState one_by_one(config);
    FeatureState in_blocks(config);
    std::vector<FeaturePair> got(samples.size());
    // The last size exceeds twice the block capacity, so one call has to be worked through in
    // several pieces. The sizes repeat in turn, and the final block is cut to what remains.
    const std::size_t sizes[] = {1, 5, FeatureState::block_capacity, 2 * FeatureState::block_capacity + 3};
    for (std::size_t start = 0, b = 0; start < samples.size(); ++b) {
        const std::size_t count = std::min(sizes[b % std::size(sizes)], samples.size() - start);
        in_blocks.channel_block(1, std::span(samples).subspan(start, count), std::span(got).subspan(start, count));
        start += count;
    }
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const FeaturePair want = one_by_one.channel(1, samples[n]);
        // Comparing bits also tells 0.0 from -0.0, which a float comparison would accept as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[n].g1), std::bit_cast<std::uint32_t>(want.g1)) << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[n].g2), std::bit_cast<std::uint32_t>(want.g2)) << n;
    }
}

TEST(FeatureState, FirstSampleIsMeasuredAgainstItself) {
    const FeatureConfig config = config_with_window(2048);
    for (double x : {0.5, -0.25, 1e-7, 0.0}) {
        SCOPED_TRACE(x);
        FeatureState state(config);
        const FeaturePair f = state.channel(0, x);
        // With one sample in the window the mean magnitude is |x| + eps. For 1e-7 that is 1.1e-6,
        // below the floor, so the ratio is 1e-7 / 1e-5 = 0.01 rather than nearly 1.
        const auto want = static_cast<float>(
            std::asinh((x / std::fmax(std::fabs(x) + config.eps, config.floor)) / config.asinh_scale));
        EXPECT_EQ(f.g1, want);
        EXPECT_EQ(f.g2, want);  // dd = d = x on the first sample
    }
    FeatureState state(config);
    EXPECT_NEAR(state.channel(1, 0.5).g1, std::asinh(1.0 / 8.0), 1e-5);
}

TEST(FeatureState, ConstantInputGivesZeroFeaturesFromTheThirdSample) {
    FeatureState state(config_with_window(16));
    const double x = 0.3;
    // The differences go d = x, 0, 0 and dd = x, -x, 0. Equal samples subtract to exactly zero, so
    // the zeros can be compared without a tolerance.
    const FeaturePair first = state.channel(0, x);
    const FeaturePair second = state.channel(0, x);
    EXPECT_GT(first.g1, 0.0);
    EXPECT_EQ(second.g1, 0.0);
    EXPECT_LT(second.g2, 0.0);  // dd = -x
    for (int n = 2; n < 100; ++n) {
        const FeaturePair f = state.channel(0, x);
        ASSERT_EQ(f.g1, 0.0) << n;
        ASSERT_EQ(f.g2, 0.0) << n;
    }
}

TEST(FeatureState, WindowOfOneMeasuresEachDifferenceAgainstItself) {
    const FeatureConfig config = config_with_window(1);
    FeatureState state(config);
    double prev = 0.0;
    // The repeated -0.4 gives a difference of 0 over the floor. The drop from 2.0 to 1e-9 is
    // measured against its own size, not against the earlier large steps.
    for (double x : {0.1, -0.4, -0.4, 2.0, 1e-9}) {
        const double d = x - prev;
        prev = x;
        const auto want = static_cast<float>(
            std::asinh((d / std::fmax(std::fabs(d) + config.eps, config.floor)) / config.asinh_scale));
        EXPECT_EQ(state.channel(0, x).g1, want) << x;
    }
}

TEST(FeatureState, ChannelsAreIndependent) {
    FeatureState both(config_with_window(8));
    FeatureState left_only(config_with_window(8));
    const std::vector<double> x = test_signal(50, 3);
    for (double v : x) {
        // The other channel is fed first and with a different signal, so any history shared
        // between the channels would already have changed the result for channel 0.
        both.channel(1, -3.0 * v + 0.1);
        const FeaturePair a = both.channel(0, v);
        const FeaturePair b = left_only.channel(0, v);
        ASSERT_EQ(a.g1, b.g1);
        ASSERT_EQ(a.g2, b.g2);
    }
}

TEST(FeatureState, ResetEqualsAFreshState) {
    const FeatureConfig config = config_with_window(64);
    const std::vector<double> x = test_signal(300, 4);
    FeatureState used(config);
    // 170 samples fill the 64-sample window and stop 42 into its third pass, so the reset starts
    // from a full window at an uneven position. The 300 samples that follow run long enough for
    // leftovers to surface.
    for (double v : test_signal(170, 5)) {
        used.channel(0, v);
        used.channel(1, -v);
    }
    used.reset();
    FeatureState fresh(config);
    for (double v : x) {
        for (std::size_t c = 0; c < 2; ++c) {
            const FeaturePair a = used.channel(c, v);
            const FeaturePair b = fresh.channel(c, v);
            ASSERT_EQ(a.g1, b.g1);
            ASSERT_EQ(a.g2, b.g2);
        }
    }
}

// A non-finite sample poisons the running sums only until the window has
// passed it and the sum has been recomputed.
TEST(FeatureState, RecoversFromANonFiniteSample) {
    const std::uint64_t nw = 32;
    FeatureState state(config_with_window(nw));
    const std::vector<double> x = test_signal(10 * nw, 6);
    for (std::size_t n = 0; n < 5; ++n) state.channel(0, x[n]);
    const FeaturePair hit = state.channel(0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(hit.g1));
    FeaturePair last{};
    // The NaN at index 5 also spoils d at 6 and dd at 6 and 7. Subtracting a NaN from a running
    // sum does not remove it, hence the need to recompute. 320 samples leave ample room for that
    // with a window of 32.
    for (std::size_t n = 6; n < x.size(); ++n) last = state.channel(0, x[n]);
    EXPECT_TRUE(std::isfinite(last.g1));
    EXPECT_TRUE(std::isfinite(last.g2));
}

TEST(FeatureStateDeathTest, InvalidSettingsStopTheProgram) {
    EXPECT_DEATH(FeatureState(config_with_window(0)), "invalid feature config: weights.json: ");
    FeatureConfig bad_eps = config_with_window(8);
    // Infinity passes a plain > 0 test, so this case reaches the check for finiteness.
    bad_eps.eps = std::numeric_limits<double>::infinity();
    // The braces matter: FeatureState(bad_eps) as a statement would declare a new variable called
    // bad_eps instead of constructing from this one.
    EXPECT_DEATH(FeatureState{bad_eps}, "invalid feature config: .*EPS must be finite and > 0");
    EXPECT_DEATH(ChannelFeatures(0), "window mean needs NW >= 1");
}

TEST(FeatureState, AllocatesNothingPerSample) {
    FeatureState state(config_with_window(2048));
    const std::vector<double> x = test_signal(5000, 7);
    // The state and the signal are built before counting starts, so their own allocations stay
    // out. 5000 samples pass the end of the 2048-sample window twice.
    test::AllocationScope scope;
    for (double v : x) {
        state.channel(0, v);
        state.channel(1, v);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace lathe
