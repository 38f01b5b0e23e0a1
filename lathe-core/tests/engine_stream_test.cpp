// The streaming step with scripted logits: delayed pass-through, block-size
// independence, region forming, repair of a click, NaN input, reset.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "alloc_counter.h"
#include "engine_scripted_source.h"
#include "lathe/engine.h"

namespace lathe {
namespace {

using test::Script;
using test::StereoAudio;

// Serves as a sample value and as a threshold. A NaN differs from itself under ==, so the tests
// check one with std::isnan or by its bits.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Deterministic white noise in [-0.5, 0.5).
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    // The product wraps modulo 2^32, which is defined for unsigned integers, so a seed gives the
    // same samples on each run. The top 24 bits fit a float exactly, and dividing by 16777216
    // (2^24) and subtracting 0.5 lose nothing: the largest value is 16777215 / 2^24 - 0.5, just
    // under 0.5.
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

std::vector<float> sine(std::size_t n, double freq_hz, double rate_hz, double amplitude = 0.5) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The phase comes from the index in double precision instead of a running sum, so no error
        // builds up along the signal. Tests compare repaired samples with this curve to within
        // 1e-4.
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * i / rate_hz));
    }
    return x;
}

// Comparing bits lets a NaN equal itself and tells 0.0 from -0.0; == would do the opposite in both
// cases.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Checks out = in delayed by `latency`, bit for bit, outside [skip_from, skip_to)
// (input positions), and exact zeros before the latency.
void expect_delayed(const std::vector<float>& in, const std::vector<float>& out, std::uint64_t latency,
                    std::uint64_t skip_from = 0, std::uint64_t skip_to = 0) {
    // A failed ASSERT leaves only this helper and the calling test goes on. Stopping here keeps
    // in[q] below within bounds.
    ASSERT_EQ(in.size(), out.size());
    // Mismatches are counted and reported once, so a shifted signal gives one failure instead of
    // thousands.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Must come before the subtraction below, which would wrap around for unsigned values.
        if (i < latency) {
            mismatches += same_bits(out[i], 0.0f) ? 0 : 1;
            continue;
        }
        // Output i carries input i - latency: with a latency of 1536, output 5534 carries input
        // 3998. The skipped range is half open, so the default of 0 to 0 skips nothing.
        const std::uint64_t q = i - latency;
        if (q >= skip_from && q < skip_to) continue;
        mismatches += same_bits(out[i], in[q]) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0u);
}

// Runs of flagged samples of a channel among the first `count` positions.
std::vector<Range> flagged_runs(const Declicker& d, std::size_t c, std::uint64_t count) {
    std::vector<Range> runs;
    const auto& flags = d.pipeline().channel(c).flags;
    for (std::uint64_t q = 0; q < count; ++q) {
        // The mask replaces a modulo and needs a power-of-two capacity: with 4096 slots, position
        // 5000 maps to slot 904.
        if (flags[q & (d.pipeline().ring_capacity() - 1)] == 0) continue;
        if (!runs.empty() && runs.back().end == q) {
            runs.back().end = q + 1;
        } else {
            runs.push_back({q, q + 1});
        }
    }
    return runs;
}

// The empty script makes every logit quiet, so no region can form and the whole path has to act as
// a pure delay. The 3000 samples beyond the latency are the ones compared with the input.
TEST(Stream, OutputIsInputDelayedBitForBitAtEveryRateAndLevel) {
    for (const float rate : {48000.0f, 96000.0f, 192000.0f}) {
        for (const std::uint8_t level : {0, 1, 2}) {
            Declicker d = test::scripted_engine({}, level, rate);
            const std::size_t n = d.latency() + 3000;
            const StereoAudio in{noise(n, 1), noise(n, 2)};
            const StereoAudio out = test::run_blocks(d, in, 256);
            SCOPED_TRACE(testing::Message() << rate << " Hz level " << int(level));
            expect_delayed(in.left, out.left, d.latency());
            expect_delayed(in.right, out.right, d.latency());
            EXPECT_EQ(d.regions(), 0u);
            EXPECT_EQ(d.repaired(), 0u);
        }
    }
}

// Yields five accepted regions: two on the left near 1000, one on the right at 2000, and one on
// each channel at 4000. The run at 3000 holds 601 logits, more than the 480 allowed even before
// padding. Positions are detector indices, so at 96 kHz they lie at twice these input positions.
Script busy_script() {
    Script s;
    test::script_run(s, 1000, 1002, 4.0f, 0);
    test::script_run(s, 1030, 1031, 3.5f, 0);    // joins the first window
    test::script_run(s, 2000, 2004, 5.0f, 1);
    test::script_run(s, 2003, 2010, 1.0f, 0);    // below the threshold: rejected
    test::script_run(s, 3000, 3600, 3.0f, 2);    // too long: rejected
    test::script_run(s, 4000, 4001, 6.0f, 2);
    return s;
}

TEST(Stream, BlockSizesGiveIdenticalOutputAndCounters) {
    for (const auto& [level, rate] : {std::pair<std::uint8_t, float>{0, 48000.0f}, {0, 96000.0f}, {1, 48000.0f}}) {
        // The length is needed before an engine exists, so the latency comes from the plan. The
        // last scripted index, 4001, is input 8002 at 96 kHz, so 10000 samples past the latency
        // let every region reach the output.
        const std::size_t n = engine::plan(test::embedded_post(), level, rate).latency + 10000;
        const StereoAudio in{sine(n, 440.0, rate), sine(n, 1000.0, rate, 0.3)};
        std::optional<StereoAudio> first;
        std::uint64_t regions = 0, repaired = 0;
        // The run with single samples becomes the reference for the other two. Blocks of 7 fall
        // out of step with the four-push cadence of the logits, so frames arrive at changing
        // places within a block.
        for (const std::size_t block : {1, 7, 256}) {
            Declicker d = test::scripted_engine(busy_script(), level, rate);
            const StereoAudio out = test::run_blocks(d, in, block);
            SCOPED_TRACE(testing::Message() << rate << " Hz level " << int(level) << " block " << block);
            if (!first) {
                first = out;
                regions = d.regions();
                repaired = d.repaired();
                EXPECT_EQ(regions, 5u);
                EXPECT_GT(repaired, 0u);
                continue;
            }
            // Compares bytes, so even a different rounding in the last bit or a different sign of
            // zero counts as a change.
            EXPECT_EQ(std::memcmp(out.left.data(), first->left.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(out.right.data(), first->right.data(), n * sizeof(float)), 0);
            EXPECT_EQ(d.regions(), regions);
            EXPECT_EQ(d.repaired(), repaired);
        }
    }
}

// Runs are given in detector indices and flagged ranges in input positions. The two agree here
// because the test runs at 48 kHz, where the factor is 1. Later runs overwrite earlier ones, which
// is how a peak is set inside a long weak run.
struct HysteresisCase {
    const char* name;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, float>> runs;  // first, last, logit
    std::vector<Range> flagged;
    std::uint64_t regions;
};

// With a threshold of 2.75 and a drop of 2.0, a logit must exceed 0.75 to belong to a region and
// the peak must exceed 2.75. Padding adds 2 before and 8 after, so a lone logit at 1000 flags
// [998, 1009). The limit applies to the padded length: logits 1000 to 1469 give [998, 1478),
// exactly 480 samples, and one logit more is rejected.
TEST(Stream, HysteresisFormsPaddedRegions) {
    // The next float above 2.75 shows that the comparison is strict: a peak of exactly 2.75 forms
    // no region.
    const float just_above = std::nextafter(2.75f, 3.0f);
    const HysteresisCase cases[] = {
        {"gap of 8 continues", {{1000, 1000, 3.0f}, {1008, 1008, 1.0f}}, {{998, 1017}}, 1},
        {"gap of 9 closes", {{1000, 1000, 3.0f}, {1009, 1009, 1.0f}}, {{998, 1009}}, 1},
        {"closing logit opens the next", {{1000, 1000, 3.0f}, {1009, 1009, 3.0f}}, {{998, 1018}}, 1},
        {"peak equal to threshold", {{1000, 1000, 2.75f}}, {}, 0},
        {"peak just above threshold", {{1000, 1000, just_above}}, {{998, 1009}}, 1},
        {"at or below the lower threshold", {{1000, 1000, 3.0f}, {1004, 1008, 0.75f}}, {{998, 1009}}, 1},
        {"padded length max_region", {{1000, 1469, 1.0f}, {1200, 1200, 3.0f}}, {{998, 1478}}, 1},
        {"one longer", {{1000, 1470, 1.0f}, {1200, 1200, 3.0f}}, {}, 0},
        {"rejected then accepted", {{1000, 1000, 2.0f}, {1020, 1020, 3.0f}}, {{1018, 1029}}, 1},
        {"disjoint regions", {{1000, 1000, 3.0f}, {1100, 1100, 3.0f}}, {{998, 1009}, {1098, 1109}}, 2},
        {"region at stream start", {{0, 0, 3.0f}}, {{0, 9}}, 1},
    };
    for (const HysteresisCase& c : cases) {
        Script s;
        for (const auto& [first, last, x] : c.runs) test::script_run(s, first, last, x, 0);
        Declicker d = test::scripted_engine(s);
        // Must stay below the ring capacity of 4096, so that no slot is reused and the flags of
        // the whole stream can still be read after the run.
        const std::size_t n = 3000;
        test::run_blocks(d, StereoAudio{sine(n, 300.0, 48000.0), sine(n, 300.0, 48000.0)}, 64);
        EXPECT_EQ(flagged_runs(d, 0, n), c.flagged) << c.name;
        // Only the left channel is scripted, so a flag here would mean that one channel's regions
        // leak into the other.
        EXPECT_TRUE(flagged_runs(d, 1, n).empty()) << c.name;
        // Counts marked stretches after overlaps are joined. When the closing logit at 1009 opens
        // a second region, [998, 1009) and [1007, 1018) overlap and count as one.
        EXPECT_EQ(d.regions(), c.regions) << c.name;
    }
}

// One stream is fed in two parts, so positions run on: the second part covers 2000 to 4999. The
// logit of 2.0 at 3000 passes only the new threshold of 1.5, not the 2.75 the engine was built
// with.
TEST(Stream, ThresholdChangesReachTheHysteresis) {
    Script s;
    test::script_run(s, 1000, 1000, 10.0f);
    test::script_run(s, 3000, 3000, 2.0f);
    Declicker d = test::scripted_engine(s);
    const StereoAudio in{noise(2000, 3), noise(2000, 4)};
    // No logit exceeds a NaN, so even the 10.0 at 1000 opens nothing. Its frame arrives about 512
    // samples later, still within the first 2000 samples.
    d.set_threshold(nan_f);
    test::run_blocks(d, in, 256);
    EXPECT_EQ(d.regions(), 0u);
    d.set_threshold(1.5f);
    test::run_blocks(d, StereoAudio{noise(3000, 5), noise(3000, 6)}, 256);
    EXPECT_EQ(d.regions(), 2u);  // one per channel
}

// With a contrast threshold, a region must stand out from its surroundings
// in the raw input: a sharp impulse on a sine does, a stretch of the sine
// does not.
TEST(Stream, ContrastGateRejectsRegionsThatDoNotStandOut) {
    PostConfig post = test::embedded_post();
    // The embedded setting of 0 lets every region through, so the gate has to be switched on for
    // this test.
    post.min_contrast = 4.0f;
    Script s;
    test::script_run(s, 3000, 3000, 4.0f, 0);
    test::script_run(s, 5000, 5000, 4.0f, 0);
    Declicker d = test::scripted_engine(s, 0, 48000.0f, post);
    const std::size_t n = 8000;
    StereoAudio in{sine(n, 440.0, 48000.0), sine(n, 440.0, 48000.0)};
    // Only the first of the two scripted places gets an impulse. The logits are equal, so the raw
    // input alone decides which region survives.
    in.left[3000] += 0.7f;
    test::run_blocks(d, in, 256);
    EXPECT_EQ(d.regions(), 1u);
    // One logit plus the padding: 2 + 1 + 8 samples.
    EXPECT_EQ(d.repaired(), 11u);
}

// The same click seen on two scales. At 96 kHz input position 8000 is detector index 4000, and the
// padding is applied before scaling: indices [3998, 4011) become inputs [7996, 8022), 26 samples
// instead of 13.
struct ClickCase {
    float rate;
    std::uint64_t click;       // input position of the click
    std::uint64_t detector;    // its detector index
    Range padded;              // input positions
};

TEST(Stream, ScriptedClickOnASineIsRepairedInItsPaddedRegionOnly) {
    const ClickCase cases[] = {
        {48000.0f, 4000, 4000, {3998, 4011}},
        {96000.0f, 8000, 4000, {7996, 8022}},
    };
    for (const ClickCase& c : cases) {
        Script s;
        // Three indices cover the three disturbed samples at both rates: at 96 kHz they span
        // inputs 8000 to 8005.
        test::script_run(s, c.detector, c.detector + 2, 4.0f, 0);
        Declicker d = test::scripted_engine(s, 0, c.rate);
        const std::size_t n = 12000;
        const std::vector<float> clean = sine(n, 440.0, c.rate);
        StereoAudio in{clean, clean};
        in.left[c.click] += 0.8f;
        in.left[c.click + 1] -= 0.5f;
        in.left[c.click + 2] += 0.3f;
        const StereoAudio out = test::run_blocks(d, in, 256);
        const std::uint64_t L = d.latency();
        SCOPED_TRACE(c.rate);
        // The left channel may differ only inside the padded range, and the right must match
        // everywhere, which shows that the repair neither spills over nor crosses channels.
        expect_delayed(in.left, out.left, L, c.padded.start, c.padded.end);
        expect_delayed(in.right, out.right, L);
        double worst = 0.0;
        for (std::uint64_t q = c.padded.start; q < c.padded.end; ++q) {
            // The repair is held against the sine without the click; the input itself is wrong at
            // these positions.
            worst = std::max(worst, std::abs(double(out.left[q + L]) - clean[q]));
        }
        EXPECT_LT(worst, 1e-4);
        EXPECT_EQ(d.regions(), 1u);
        EXPECT_EQ(d.repaired(), c.padded.end - c.padded.start);
    }
}

// A train of overlapping regions keeps one marked region growing for longer
// than the latency: its front is repaired piece by piece at the output
// deadline and the whole train is counted once. Those pieces have no known
// samples to their right, so they are extrapolated from the left context:
// close to the sine at first, bounded throughout.
TEST(Stream, GrowingMarkedRegionIsRepairedPieceByPieceAtTheDeadline) {
    Script s;
    // Steps of 10 exceed the merge gap of 8, so each logit closes its own region. The padded
    // regions [998, 1009) and [1008, 1019) share one sample, and this overlap links all of them
    // into one marked stretch.
    for (std::uint64_t n = 1000; n <= 4000; n += 10) test::script_run(s, n, n, 4.0f, 0);
    Declicker d = test::scripted_engine(s);
    const std::size_t n = 9000;
    const std::vector<float> clean = sine(n, 440.0, 48000.0);
    StereoAudio in{clean, clean};
    for (std::uint64_t q = 1000; q <= 4000; q += 10) in.left[q] += 0.5f;
    const StereoAudio out = test::run_blocks(d, in, 256);
    const std::uint64_t L = d.latency();
    // Runs from 1000 - 2 to 4000 + 8 + 1, which is 3011 samples against a latency of 1536. The
    // front therefore has to leave before the end is known.
    const Range train{998, 4009};
    expect_delayed(in.left, out.left, L, train.start, train.end);
    expect_delayed(in.right, out.right, L);
    for (std::uint64_t q = train.start; q < train.end; ++q) {
        const double error = std::abs(double(out.left[q + L]) - clean[q]);
        // The tight bound covers only the first 16 samples, where the extrapolation still follows
        // real samples on its left. Further on, the prediction builds on predicted values and is
        // only required to stay bounded.
        ASSERT_LT(error, q < train.start + 16 ? 1e-3 : 1.0) << q;
    }
    EXPECT_EQ(d.regions(), 1u);
    EXPECT_EQ(d.repaired(), train.end - train.start);
}

TEST(Stream, WindowNearTheStreamStartIsCountedButNotRepaired) {
    struct Case {
        std::uint64_t click;
        std::uint64_t repaired;
    };
    // The padded region starts 2 before the click, so click 33 leaves 31 samples to its left and
    // click 34 leaves 32. The repair model has order 32 and does without a repair when the left
    // side is shorter than that.
    for (const Case c : {Case{33, 0}, Case{34, 11}}) {
        Script s;
        test::script_run(s, c.click, c.click, 4.0f, 0);
        Declicker d = test::scripted_engine(s);
        const std::size_t n = 4000;
        StereoAudio in{sine(n, 440.0, 48000.0), sine(n, 440.0, 48000.0)};
        in.left[c.click] += 0.9f;
        const StereoAudio out = test::run_blocks(d, in, 256);
        EXPECT_EQ(d.regions(), 1u) << c.click;
        EXPECT_EQ(d.repaired(), c.repaired) << c.click;
        // The sample must pass unchanged exactly when nothing was repaired, so both cases share
        // one check.
        EXPECT_EQ(same_bits(out.left[c.click + d.latency()], in.left[c.click]), c.repaired == 0);
    }
}

TEST(Stream, FlaggedNaNIsInterpolatedAndOtherNaNPassesThrough) {
    Script s;
    // The scripted source ignores the audio, so a NaN does not raise a region by itself. Only the
    // one at 4001 lies in the flagged range [3998, 4011).
    test::script_run(s, 4000, 4002, 4.0f, 0);
    Declicker d = test::scripted_engine(s);
    const std::size_t n = 9000;
    const std::vector<float> clean = sine(n, 440.0, 48000.0);
    StereoAudio in{clean, clean};
    in.left[4001] = nan_f;
    in.left[6000] = nan_f;
    in.right[4001] = std::numeric_limits<float>::infinity();
    const StereoAudio out = test::run_blocks(d, in, 256);
    const std::uint64_t L = d.latency();
    EXPECT_NEAR(out.left[4001 + L], clean[4001], 1e-4);
    EXPECT_TRUE(std::isnan(out.left[6000 + L]));
    // The NaN at 6000 lies outside the skipped range and has to come through with its bits intact,
    // as does the infinity on the right.
    expect_delayed(in.left, out.left, L, 3998, 4011);
    expect_delayed(in.right, out.right, L);
    EXPECT_EQ(d.repaired(), 13u);
}

// Many random regions, some overlapping, some too long, some close together:
// every output sample is finite, and only samples within reach of a scripted
// region differ from the delayed input.
TEST(Stream, RandomRegionsChangeOnlySamplesNearThem) {
    for (const auto& [level, rate] : {std::pair<std::uint8_t, float>{0, 48000.0f}, {0, 96000.0f}, {1, 48000.0f},
                                      {2, 44100.0f}}) {
        const std::uint64_t m = engine::rate_factor(rate);
        const std::size_t n = engine::plan(test::embedded_post(), level, rate).latency + 120000;
        Script s;
        // Marks input positions that a region may touch. Both channels share it, so a region on
        // one channel also excuses a change on the other.
        std::vector<char> near(n, 0);
        std::uint32_t seed = 5;
        auto next = [&seed](std::uint32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % range;
        };
        // A run reaches at most 500 past its start, so stopping 600 indices early keeps the writes
        // to near within its size. Starting at 200 or later keeps at - 2 from wrapping below zero.
        // Steps can be as short as 20, so long runs overlap and overwrite each other.
        for (std::uint64_t at = 200 + next(100); (at + 600) * m < n - 1000; at += 20 + next(400)) {
            // About one run in eight may be up to 500 long, and from 470 on its padded length
            // exceeds 480 and it is rejected unless later runs break it up. The inner draw picks
            // the range for the outer one.
            const std::uint64_t len = 1 + next(next(8) == 0 ? 500 : 20);
            const int channel = static_cast<int>(next(3));
            test::script_run(s, at, at + len, 1.0f + static_cast<float>(next(40)) / 10.0f, channel);
            // Covers the padding of 2 before and 8 after, scaled to input samples, with 32 samples
            // of slack at the end.
            for (std::uint64_t q = (at - 2) * m; q < (at + len + 9) * m + 32; ++q) near[q] = 1;
        }
        Declicker d = test::scripted_engine(s, level, rate);
        const StereoAudio in{sine(n, 440.0, rate), noise(n, 31)};
        const StereoAudio out = test::run_blocks(d, in, 97);
        SCOPED_TRACE(testing::Message() << rate << " Hz level " << int(level));
        std::size_t faults = 0;
        for (std::size_t i = d.latency(); i < n; ++i) {
            const std::size_t q = i - d.latency();
            for (const auto* ch : {&in.left, &in.right}) {
                const float y = ch == &in.left ? out.left[i] : out.right[i];
                // A sample is at fault if it is not finite, wherever it lies, or if it differs
                // from the input away from any scripted run.
                faults += std::isfinite(y) && (near[q] != 0 || same_bits(y, (*ch)[q])) ? 0 : 1;
            }
        }
        EXPECT_EQ(faults, 0u);
        // Without these two lower bounds the test would also pass on an engine that repairs
        // nothing.
        EXPECT_GT(d.regions(), 100u);
        EXPECT_GT(d.repaired(), 1000u);
    }
}

// A detector whose delay exceeds the ring reports regions whose samples have
// left the ring; their slots now hold newer samples, which stay unflagged.
TEST(Stream, RegionReportedAfterItLeftTheRingFlagsNothingNewer) {
    Script s;
    test::script_run(s, 10000, 10002, 4.0f, 0);
    // The plan does not take the detector's delay into account, so the ring keeps its 4096 slots.
    // When index 10000 is judged, around input 15000, its slot 1808 already holds input 14096,
    // which a late flag would mark by mistake.
    Declicker d = test::scripted_engine(s, 0, 48000.0f, test::embedded_post(), 5000);
    const std::size_t n = 16000;
    const StereoAudio in{noise(n, 21), noise(n, 22)};
    const StereoAudio out = test::run_blocks(d, in, 256);
    EXPECT_EQ(d.regions(), 1u);
    // The count of 16000 passes over each slot several times, which does no harm when no flag may
    // be set.
    EXPECT_TRUE(flagged_runs(d, 0, n).empty());
    expect_delayed(in.left, out.left, d.latency());
}

TEST(Stream, ProcessRunsOverTheShorterSequence) {
    Declicker d = test::scripted_engine({});
    std::vector<float> left = noise(256, 7);
    std::vector<float> right = noise(100, 8);
    const std::vector<float> left_in = left;
    // Works in place and takes 100 samples, the length of the right channel. Those come out as
    // zeros because the latency has not passed yet, and the tail of the left channel keeps its
    // input.
    d.process(left, right);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(left[i], 0.0f);
    for (std::size_t i = 100; i < 256; ++i) EXPECT_TRUE(same_bits(left[i], left_in[i]));
    StereoAudio rest{noise(2000, 9), noise(2000, 10)};
    const StereoAudio out = test::run_blocks(d, rest, 256);
    // The 100 samples taken before come out first, then the rest.
    EXPECT_TRUE(same_bits(out.left[d.latency() - 100], left_in[0]));
    EXPECT_TRUE(same_bits(out.left[d.latency()], rest.left[0]));
}

TEST(Stream, ResetGivesAFreshEngine) {
    for (const std::uint8_t level : {0, 1}) {
        // At level 1 the latency is 52448, so the last scripted sample leaves at 52448 + 4001 =
        // 56449. With 8000 samples the output would hold only leading zeros and compare nothing.
        const std::size_t n = level == 0 ? 8000 : 60000;
        const StereoAudio in{sine(n, 440.0, 48000.0), noise(n, 11)};
        Declicker fresh = test::scripted_engine(busy_script(), level);
        const StereoAudio expected = test::run_blocks(fresh, in, 256);
        Declicker reused = test::scripted_engine(busy_script(), level);
        // Fills the rings, filters and counters with other data first, so anything the reset
        // leaves behind would show up in the second run.
        test::run_blocks(reused, StereoAudio{noise(n, 12), noise(n, 13)}, 256);
        reused.reset();
        EXPECT_EQ(reused.regions(), 0u);
        EXPECT_EQ(reused.repaired(), 0u);
        const StereoAudio out = test::run_blocks(reused, in, 256);
        EXPECT_EQ(std::memcmp(out.left.data(), expected.left.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(out.right.data(), expected.right.data(), n * sizeof(float)), 0);
        EXPECT_EQ(reused.regions(), fresh.regions());
        EXPECT_EQ(reused.repaired(), fresh.repaired());
    }
}

TEST(Stream, ProcessAllocatesNothingWhileRepairing) {
    for (const std::uint8_t level : {0, 1, 2}) {
        Declicker d = test::scripted_engine(busy_script(), level);
        const std::size_t n = d.latency() + 6000;
        StereoAudio in{sine(n, 440.0, 48000.0), sine(n, 660.0, 48000.0)};
        // Opened only after the engine and the signals exist, because building them allocates. The
        // block loop is written out here since run_blocks copies its signal, which would be
        // counted too.
        test::AllocationScope scope;
        for (std::size_t i = 0; i < n; i += 256) {
            const std::size_t len = std::min<std::size_t>(256, n - i);
            d.process(std::span(in.left).subspan(i, len), std::span(in.right).subspan(i, len));
        }
        EXPECT_EQ(scope.count(), 0u) << int(level);
        // Confirms that repairs took place during the counted stretch; otherwise zero allocations
        // would prove little.
        EXPECT_GT(d.repaired(), 0u) << int(level);
    }
}

// With the protector: an isolated click has no rhythm around it and is
// repaired, exactly as without protection; with a detector so slow that the
// protector cannot decide before the click leaves, the output deadline forces
// the decision and the repair still happens in time.
TEST(Stream, ProtectorRepairsAnIsolatedClickAlsoWhenForcedAtTheDeadline) {
    for (const std::uint8_t level : {1, 2}) {
        // Neither delay changes the latency, only how late the region is known: around input 20512
        // or 26000. The expected output is the same for both.
        for (const std::uint64_t delay : {test::embedded_delay, std::uint64_t{6000}}) {
            Script s;
            test::script_run(s, 20000, 20002, 4.0f, 1);
            Declicker d = test::scripted_engine(s, level, 48000.0f, test::embedded_post(), delay);
            const std::size_t n = d.latency() + 25000;
            const std::vector<float> clean = sine(n, 440.0, 48000.0);
            StereoAudio in{clean, clean};
            in.right[20000] += 0.8f;
            const StereoAudio out = test::run_blocks(d, in, 256);
            SCOPED_TRACE(testing::Message() << "level " << int(level) << " delay " << delay);
            expect_delayed(in.left, out.left, d.latency());
            // Indices 20000 to 20002 with their padding give [19998, 20011), the 13 samples
            // counted below, though only one of them was disturbed.
            expect_delayed(in.right, out.right, d.latency(), 19998, 20011);
            EXPECT_NEAR(out.right[20000 + d.latency()], clean[20000], 1e-4);
            EXPECT_EQ(d.regions(), 1u);
            EXPECT_EQ(d.repaired(), 13u);
        }
    }
}

}  // namespace
}  // namespace lathe
