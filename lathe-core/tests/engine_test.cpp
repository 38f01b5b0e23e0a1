// Engine construction: rate factor, latency and buffer sizes, the decimator,
// thresholds.
#include "lathe/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "engine_scripted_source.h"

namespace lathe {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// Shows where rounding switches: 71999 / 48000 is just under 1.5 and gives 1, 72000 gives 2, and
// 2.5 at 120000 rounds up to 3. Large finite rates are clamped to 8, while zero, negative, NaN and
// infinite rates fall back to 1.
TEST(RateFactor, RoundsToMultiplesOf48kHzWithinOneToEight) {
    const std::pair<float, std::uint64_t> cases[] = {
        {0.0f, 1},      {-48000.0f, 1}, {nan_f, 1},     {inf_f, 1},      {44100.0f, 1},
        {48000.0f, 1},  {64000.0f, 1},  {71999.0f, 1},  {72000.0f, 2},   {88200.0f, 2},
        {96000.0f, 2},  {120000.0f, 3}, {176400.0f, 4}, {192000.0f, 4},  {384000.0f, 8},
        {1.0e6f, 8},    {1.0e30f, 8},   {1.0f, 1},
    };
    for (const auto& [rate, m] : cases) {
        EXPECT_EQ(engine::rate_factor(rate), m) << rate;
    }
}

// Everything but the factor counts samples at the input rate, so the buffers grow with the factor.
struct PlanCase {
    float rate;
    std::uint8_t level;
    std::uint64_t m, latency, ring, window, contrast;
};

// At level 0 the latency is 1536 times the factor, plus the decimator's delay of 32 times the
// factor when there is one: 3072 + 64 = 3136 at 96 kHz. The window adds 1536 times the factor for
// the contexts and 32 for the model order, so 1536 + 1536 + 32 = 3104, and the ring is the
// smallest power of two that holds it, 4096. The contrast buffer is factor * (480 + 2 * 150) + 4.
// From level 1 to 2 the latency grows by one second of samples, and level 3 acts as level 2.
TEST(Plan, LatencyAndBufferSizesPerRateAndLevel) {
    const PlanCase cases[] = {
        {48000.0f, 0, 1, 1536, 4096, 3104, 784},
        {48000.0f, 1, 1, 52448, 65536, 54016, 784},
        {48000.0f, 2, 1, 100448, 131072, 102016, 784},
        {48000.0f, 3, 1, 100448, 131072, 102016, 784},
        {44100.0f, 0, 1, 1536, 4096, 3104, 784},
        {44100.0f, 1, 1, 48478, 65536, 50046, 784},
        {44100.0f, 2, 1, 92578, 131072, 94146, 784},
        {88200.0f, 0, 2, 3136, 8192, 6240, 1564},
        {88200.0f, 1, 2, 97020, 131072, 100124, 1564},
        {88200.0f, 2, 2, 185220, 262144, 188324, 1564},
        {96000.0f, 0, 2, 3136, 8192, 6240, 1564},
        {96000.0f, 1, 2, 104960, 131072, 108064, 1564},
        {96000.0f, 2, 2, 200960, 262144, 204064, 1564},
        {192000.0f, 0, 4, 6272, 16384, 12448, 3124},
        {192000.0f, 1, 4, 209920, 262144, 216096, 3124},
        {192000.0f, 2, 4, 401920, 524288, 408096, 3124},
        {0.0f, 0, 1, 1536, 4096, 3104, 784},
        {nan_f, 0, 1, 1536, 4096, 3104, 784},
        {nan_f, 1, 1, 52448, 65536, 54016, 784},
    };
    const PostConfig post = test::embedded_post();
    for (const PlanCase& c : cases) {
        const engine::Plan p = engine::plan(post, c.level, c.rate);
        SCOPED_TRACE(testing::Message() << c.rate << " Hz level " << int(c.level));
        EXPECT_EQ(p.factor, c.m);
        EXPECT_EQ(p.latency, c.latency);
        EXPECT_EQ(p.ring_capacity, c.ring);
        EXPECT_EQ(p.window_capacity, c.window);
        EXPECT_EQ(p.contrast_capacity, c.contrast);
        // The longest stretch to repair at once is a full region or, for a stretch that keeps
        // growing, the latency. In these rows the latency is the larger: 1536 against 480 at 48
        // kHz.
        EXPECT_EQ(p.max_span, std::max<std::uint64_t>(480 * c.m, c.latency));
    }
}

// The plan is computed apart from the engine, so this ties the two together: sizes checked in the
// plan tests hold for the built engine as well.
TEST(Declicker, BuildsWhatThePlanSays) {
    for (const auto& [rate, level] : {std::pair{48000.0f, 0}, {48000.0f, 1}, {96000.0f, 0}, {0.0f, 0}}) {
        const engine::Plan p = engine::plan(test::embedded_post(), level, rate);
        const Declicker d = test::scripted_engine({}, level, rate);
        EXPECT_EQ(d.factor(), p.factor);
        EXPECT_EQ(d.latency(), p.latency);
        EXPECT_EQ(d.pipeline().ring_capacity(), p.ring_capacity);
        EXPECT_EQ(d.pipeline().window_capacity(), p.window_capacity);
        EXPECT_EQ(d.pipeline().contrast_capacity(), p.contrast_capacity);
        EXPECT_EQ(d.pipeline().has_protector(), level != 0);
        // At factor 1 the detector runs at the input rate and the decimator pointer is null, so
        // callers have to check it.
        EXPECT_EQ(d.pipeline().decimator() != nullptr, p.factor > 1);
        const LsarConfig lsar = d.pipeline().lsar();
        EXPECT_EQ(lsar.order, 32u);
        EXPECT_EQ(lsar.left_context, 1024 * p.factor);
        // Contexts and the longest window scale with the factor to span the same time at each
        // rate, while the order stays at 32.
        EXPECT_EQ(lsar.right_context, 512 * p.factor);
        EXPECT_EQ(lsar.max_window, 480 * p.factor);
        EXPECT_GT(d.memory_bytes(), p.ring_capacity * 2 * 13);
        // The planned size is a lower bound of the real one, so a plan refused for its size could
        // not have fitted.
        EXPECT_LE(engine::plan_bytes(p), d.memory_bytes());
    }
}

// The largest engine the embedded model asks for, extended protection at
// 768 kHz, stays within what an engine may plan; regions and contexts many
// times the embedded ones do too.
TEST(Declicker, RealPlansFitTheLimit) {
    PostConfig post = test::embedded_post();
    // 768 kHz would be a factor of 16 but is clamped to 8, so higher rates do not enlarge the rate
    // factor any further.
    EXPECT_LE(engine::plan_bytes(engine::plan(post, 2, 768000.0f)), engine::max_plan_bytes);
    post.max_region *= 100;
    post.contrast_context *= 100;
    EXPECT_LE(engine::plan_bytes(engine::plan(post, 2, 192000.0f)), engine::max_plan_bytes);
}

// A model whose region settings ask for an impossible engine stops the program
// with the sizes, before anything is allocated: an allocation of that size
// would end in an out-of-memory failure instead of this message, and a plan
// whose sums wrapped would build an engine with small buffers.
TEST(DeclickerDeathTest, ImpossiblePlansStopBeforeAllocating) {
    // This style runs the test binary again for the child process instead of only forking, which
    // is dependable when other threads exist. It has to be set before the first death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t max_region;
        std::uint64_t contrast_context;
        const char* sizes;
    } cases[] = {
        {std::uint64_t{1} << 32, 150, "max_region 4294967296 and contrast_context 150"},
        {std::uint64_t{1} << 62, 150, "max_region 4611686018427387904 and contrast_context 150"},
        {max_u64, 150, "max_region 18446744073709551615 and contrast_context 150"},
        {480, std::uint64_t{1} << 63, "max_region 480 and contrast_context 9223372036854775808"},
    };
    Model model = Model::embedded();
    for (const auto& c : cases) {
        model.post.max_region = c.max_region;
        model.post.contrast_context = c.contrast_context;
        // Checks the estimate on its own first: it has to stay at or above the limit instead of
        // wrapping to a small number.
        EXPECT_GE(engine::plan_bytes(engine::plan(model.post, 0, 48000.0f)), engine::max_plan_bytes) << c.sizes;
        // The pattern is matched against the error output of the child process. The byte count is
        // left open, but the sizes and the limit of 2^30 bytes have to appear as written.
        EXPECT_DEATH(Declicker::new_with(model, 0, 48000.0f),
                     std::string("Declicker: ") + c.sizes +
                         " at 48000 Hz and protection 0 plan [0-9]+ bytes or more, beyond the 1073741824 bytes")
            << c.sizes;
    }
}

// The lookahead is in seconds, which is why the planned latency differs by 48000 samples between
// the two levels at 48 kHz. Levels above 2 behave as 2.
TEST(ProtectConfig, LevelsDifferOnlyInLookahead) {
    const ProtectConfig standard = engine::protect_config(1);
    const ProtectConfig extended = engine::protect_config(2);
    EXPECT_EQ(standard.lookahead, 1.0);
    EXPECT_EQ(extended.lookahead, 2.0);
    EXPECT_EQ(engine::protect_config(200).lookahead, 2.0);
    EXPECT_EQ(standard.event_threshold, 2.75f);
    EXPECT_EQ(standard.coincidence, extended.coincidence);
    EXPECT_EQ(standard.hit_tolerance, extended.hit_tolerance);
}

// ---------------------------------------------------------------- Decimator

TEST(Decimator, TapsAreSymmetricWithUnitSum) {
    for (std::uint64_t m : {2u, 3u, 4u, 8u}) {
        const Decimator d(m);
        const auto taps = d.taps();
        ASSERT_EQ(taps.size(), 64 * m + 1);
        EXPECT_EQ(d.delay(), 32 * m);
        double sum = 0.0;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            sum += taps[i];
            EXPECT_NEAR(taps[i], taps[taps.size() - 1 - i], 1e-15) << m << " " << i;
        }
        // A unit sum means a gain of one for a constant signal.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // An ideal low-pass has a centre tap of twice its cutoff over the rate. So 0.9 / m places
        // the cutoff at 0.9 of half the decimated rate, 21.6 kHz, and the one percent leaves room
        // for the window and scaling.
        EXPECT_NEAR(taps[32 * m], 0.9 / static_cast<double>(m), 0.01 / static_cast<double>(m));
        EXPECT_LT(std::abs(taps.front()), 1e-15);
    }
    const Decimator d2(2);
    // The ring has a power-of-two size that holds all taps: 129 need 256 and 257 need 512.
    EXPECT_EQ(d2.ring_size(), 256u);
    EXPECT_EQ(Decimator(4).ring_size(), 512u);
}

// The first output comes once the filter's centre reaches input 0, so output j is centred on input
// j * m. For a factor of 2 the outputs come at 64, 66, 68 and 70, and the loop ends before 72.
TEST(Decimator, FirstOutputAtThirtyTwoTimesFactorThenEveryFactor) {
    for (std::uint64_t m : {2u, 3u, 4u}) {
        Decimator d(m);
        std::vector<std::uint64_t> outputs;
        for (std::uint64_t c = 0; c < 32 * m + 4 * m; ++c) {
            if (d.push(1.0f, -1.0f)) {
                outputs.push_back(c);
            }
        }
        ASSERT_EQ(outputs.size(), 4u) << m;
        for (std::size_t j = 0; j < outputs.size(); ++j) {
            EXPECT_EQ(outputs[j], 32 * m + j * m);
        }
        // The reset has to clear the position as well as the samples, so the wait of 32 * m silent
        // pushes starts over.
        d.reset();
        for (std::uint64_t c = 0; c < 32 * m; ++c) {
            EXPECT_FALSE(d.push(1.0f, 1.0f));
        }
        EXPECT_TRUE(d.push(1.0f, 1.0f));
    }
}

// RMS of the decimator's output for a tone, relative to the tone's, in dB,
// measured over whole periods once the filter is full.
double tone_gain_db(std::uint64_t m, double freq_hz, bool right) {
    const double rate = 48000.0 * static_cast<double>(m);
    Decimator d(m);
    double sum = 0.0;
    std::size_t count = 0;
    // 4800 outputs are 0.1 s at 48 kHz, a whole number of periods for the tones used: 100 at 1000
    // Hz, and 2200 for 26 kHz folded to 22 kHz.
    const std::size_t measured = 4800;
    for (std::uint64_t c = 0; count < measured; ++c) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * freq_hz * c / rate));
        const auto y = d.push(right ? 0.0f : x, right ? x : 0.0f);
        // With 64 * m + 1 taps, the filter first holds only real samples at c = 64 * m. Earlier
        // outputs would include the onset of the tone.
        if (y && c >= 64 * m) {
            const double v = right ? y->second : y->first;
            sum += v * v;
            ++count;
        }
    }
    // A sine of amplitude 1 has a mean square of 0.5, so dividing by it gives 0 dB for a tone that
    // passes unchanged.
    return 10.0 * std::log10(sum / static_cast<double>(count) / 0.5);
}

TEST(Decimator, PassesLowTonesAndRejectsWhatWouldAlias) {
    for (std::uint64_t m : {2u, 4u}) {
        EXPECT_NEAR(tone_gain_db(m, 1000.0, false), 0.0, 0.01) << m;
        EXPECT_NEAR(tone_gain_db(m, 16000.0, true), 0.0, 0.01) << m;
        // Above half the decimated rate (24 kHz), where it would fold back.
        EXPECT_LT(tone_gain_db(m, 26000.0, false), -80.0) << m;
        EXPECT_LT(tone_gain_db(m, 36000.0, true), -80.0) << m;
    }
}

// The equality is exact, so the engine has to accumulate in double with the same rounding as this
// loop, newest sample first. A rewrite that adds in another order can fail here with differences
// in the last bit.
TEST(Decimator, OutputIsTheTapSumOverTheNewestSamples) {
    for (std::uint64_t m : {2u, 3u}) {
        Decimator d(m);
        std::vector<double> in;
        std::uint32_t seed = 99;
        for (std::uint64_t c = 0; c < 3000; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            in.push_back(x);
            const auto y = d.push(x, -x);
            if (!y) continue;
            // Adding to -0.0 leaves any first product unchanged, even a negative zero.
            double expected = -0.0;
            // Before 64 * m + 1 samples have arrived the sum covers only those present, which
            // equals a stream preceded by zeros.
            for (std::uint64_t k = 0; k <= std::min<std::uint64_t>(c, 64 * m); ++k) {
                expected += d.taps()[k] * in[c - k];
            }
            ASSERT_EQ(y->first, static_cast<float>(expected)) << m << " " << c;
            ASSERT_EQ(y->second, -static_cast<float>(expected)) << m << " " << c;
        }
    }
}

// Blocks, whose outputs are filtered several at a time, give the pairs of
// one sample at a time bit for bit, from the stream start on.
TEST(Decimator, BlocksGiveTheSampleBySamplePairs) {
    for (std::uint64_t m : {2u, 3u, 8u}) {
        Decimator one_by_one(m);
        Decimator in_blocks(m);
        std::uint32_t seed = 7;
        std::vector<float> left(5000);
        std::vector<float> right(left.size());
        for (std::size_t c = 0; c < left.size(); ++c) {
            seed = seed * 1664525u + 1013904223u;
            left[c] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            // The right channel is not a plain multiple of the left, so mixing up the two cannot
            // go unnoticed.
            right[c] = 0.3f * left[c] - (c % 5 == 0 ? 0.4f : 0.0f);
        }
        std::vector<std::pair<float, float>> want;
        for (std::size_t c = 0; c < left.size(); ++c) {
            if (const auto y = one_by_one.push(left[c], right[c])) want.push_back(*y);
        }
        std::vector<std::pair<float, float>> got;
        // Holds one mark per input sample, set to 1 where an output falls, while the outputs are
        // packed at the front of their own buffers. The size of 256 fits the largest block.
        std::vector<std::uint8_t> gives(256);
        std::vector<float> out_left(256);
        std::vector<float> out_right(256);
        for (std::size_t start = 0, b = 0; start < left.size(); ++b) {
            // Alternating 256 and 7 shifts the block borders against the factor, and with a factor
            // of 8 a block of 7 may give no output at all. The 5000 samples end in a block of 3.
            const std::size_t count = std::min<std::size_t>(b % 2 == 0 ? 256 : 7, left.size() - start);
            const std::size_t pairs = in_blocks.push_block(std::span(left).subspan(start, count),
                                                           std::span(right).subspan(start, count), gives,
                                                           out_left, out_right);
            EXPECT_EQ(pairs, static_cast<std::size_t>(std::count(gives.begin(), gives.begin() + count, 1)));
            for (std::size_t j = 0; j < pairs; ++j) got.emplace_back(out_left[j], out_right[j]);
            start += count;
        }
        EXPECT_EQ(got, want) << m;
    }
}

TEST(Decimator, ConstantPassesUnchanged) {
    Decimator d(3);
    for (int c = 0; c < 1000; ++c) {
        const auto y = d.push(0.25f, -0.5f);
        // Needs the full filter, 64 * 3 samples back, because a partly filled one sums only some
        // of the taps and falls short of the constant.
        if (y && c >= 192) {
            EXPECT_NEAR(y->first, 0.25f, 1e-7);
            EXPECT_NEAR(y->second, -0.5f, 1e-7);
        }
    }
}

// ---------------------------------------------------------------- thresholds

TEST(Threshold, LowerThresholdIgnoresANaNDrop) {
    struct Case {
        float threshold, ext_drop;
        double hi, lo;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {2.75f, 2.0f, 2.75, 0.75},
        {1.0f, 2.0f, 1.0, -1.0},
        {2.0f, -1.0f, 2.0, 2.0},
        {2.0f, nan_f, 2.0, 2.0},
        {nan_f, 2.0f, nan, nan},
    };
    for (const Case& c : cases) {
        PostConfig post = test::embedded_post();
        post.threshold = c.threshold;
        post.ext_drop = c.ext_drop;
        const Channel built(post, 16);
        // Starts from the embedded threshold and is then changed, so the setter has to derive the
        // lower threshold by the same rules as the constructor.
        RegionFormer changed(post, test::embedded_post().threshold);
        changed.set_threshold(c.threshold);
        // The cast gives both pointers the same const type, without which the braced list has no
        // single element type.
        for (const RegionFormer* tested : {&built.regions, static_cast<const RegionFormer*>(&changed)}) {
            // An equality check fails on NaN even when both sides are NaN, so this case is tested
            // separately.
            if (std::isnan(c.hi)) {
                EXPECT_TRUE(std::isnan(tested->upper()) && std::isnan(tested->lower()));
            } else {
                EXPECT_EQ(tested->upper(), c.hi);
                EXPECT_EQ(tested->lower(), c.lo);
            }
        }
    }
}

}  // namespace
}  // namespace lathe
