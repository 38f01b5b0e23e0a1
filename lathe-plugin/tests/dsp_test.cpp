/*
 * Checks the click-repair processor sample by sample, mostly bit for bit, against signals built by
 * the tests. The yardsticks are the delayed input for dry output, dry minus repaired for the
 * clicks output, and a second implementation of the gain ramp for cross-fades. Twin units fed the
 * same input supply the steady signals from which reference_mix builds the expected fade. Two call
 * rules matter throughout: a mode change starts a fade, so steady output needs a reset after
 * set_mode, and processing overwrites its buffers, so the input is copied first.
 */
#include "lathe/plugin/dsp.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_audio.h"

namespace lathe::plugin {
namespace {

using test::StereoAudio;

// Bitwise equality, so that -0 and +0 or two NaNs are told apart correctly.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The input delayed by `latency`, zeros before it.
std::vector<float> delayed(const std::vector<float>& input, std::size_t latency) {
    // The length stays that of the input. If the latency is as long or longer, the loop does not
    // run and the result is all zeros.
    std::vector<float> out(input.size(), 0.0f);
    for (std::size_t i = latency; i < input.size(); ++i) out[i] = input[i - latency];
    return out;
}

// A failed ASSERT leaves only this helper, at the first differing sample; the calling test goes
// on.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(same_bits(got[i], want[i])) << what << " differs at " << i << ": " << got[i] << " vs " << want[i];
}

// Ten milliseconds are rate / 100 samples: 48000 gives 480, while 10 gives 0.1, which is raised to
// 1. Zero, negative, NaN and infinite rates fall back to the 480 of 48 kHz, and a finite rate too
// large for the counter saturates.
TEST(RampLen, TenMillisecondsRoundedAtLeastOne) {
    struct Case {
        float rate;
        std::uint64_t samples;
    };
    const Case cases[] = {{48000.0f, 480},
                          {44100.0f, 441},
                          {96000.0f, 960},
                          {10.0f, 1},
                          {50.0f, 1},
                          {150.0f, 2},  // 1.5 rounds away from zero
                          {0.0f, 480},
                          {-48000.0f, 480},
                          {std::numeric_limits<float>::quiet_NaN(), 480},
                          {std::numeric_limits<float>::infinity(), 480},
                          {std::numeric_limits<float>::max(), std::numeric_limits<std::uint64_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(ramp_len(c.rate), c.samples) << c.rate;
}

TEST(Dsp, DryModeIsTheInputDelayedByTheLatency) {
    for (PercussionProtection level : {PercussionProtection::Off, PercussionProtection::Standard}) {
        Dsp dsp = Dsp::new_with(test::test_model(), level, 48000.0f);
        dsp.set_mode(OutputMode::Dry);
        // set_mode alone would begin with a cross-fade; the reset jumps to the dry gains, so the
        // comparison holds from the first sample.
        dsp.reset();
        const std::size_t n = dsp.latency() + 3000;
        const StereoAudio input = test::clicky_music(n);
        StereoAudio s = input;
        // Uneven pieces and empty ones: the delay must not depend on them.
        const std::size_t pieces[] = {256, 0, 1, 255, 100, 0, 256, 37};
        // `k` advances on empty pieces too, so a zero length cannot stall the loop. One round of
        // the eight pieces covers 905 samples.
        for (std::size_t at = 0, k = 0; at < n; ++k) {
            const std::size_t len = std::min(pieces[k % std::size(pieces)], n - at);
            dsp.process_chunk(std::span(s.left).subspan(at, len), std::span(s.right).subspan(at, len));
            at += len;
        }
        expect_same_bits(s.left, delayed(input.left, dsp.latency()), "left");
        expect_same_bits(s.right, delayed(input.right, dsp.latency()), "right");
    }
}

TEST(Dsp, ClicksAreTheDelayedInputMinusTheRepairedSignal) {
    Dsp repaired = test::oracle_dsp();
    Dsp clicks = test::oracle_dsp();
    clicks.set_mode(OutputMode::Clicks);
    clicks.reset();
    const std::size_t n = repaired.latency() + 6000;
    const StereoAudio input = test::clicky_music(n);
    StereoAudio r = input;
    StereoAudio c = input;
    test::run(repaired, r);
    test::run(clicks, c);
    // Without a repaired region both units would carry the same signal, and the comparison below
    // would prove little.
    ASSERT_GT(repaired.regions(), 0u);
    EXPECT_EQ(clicks.regions(), repaired.regions());
    const auto dry_l = delayed(input.left, repaired.latency());
    const auto dry_r = delayed(input.right, repaired.latency());
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // An exact match is possible because the expected value is a single float subtraction of
        // the same two operands.
        ASSERT_TRUE(same_bits(c.left[i], dry_l[i] - r.left[i])) << i;
        ASSERT_TRUE(same_bits(c.right[i], dry_r[i] - r.right[i])) << i;
        nonzero += c.left[i] != 0.0f;
    }
    EXPECT_GT(nonzero, 0u);
}

// The three steady outputs of one input, from twin units.
struct Twins {
    // The outputs line up by index, since the units are built alike and `latency`, read from the
    // first one, is taken to hold for the three.
    StereoAudio input, repaired, clicks, dry;
    std::size_t latency;
};

// `extra` is the number of samples that run past the latency, where delayed input begins to come
// out.
Twins steady_outputs(std::size_t extra) {
    Twins t;
    Dsp units[] = {test::oracle_dsp(), test::oracle_dsp(), test::oracle_dsp()};
    units[1].set_mode(OutputMode::Clicks);
    units[2].set_mode(OutputMode::Dry);
    t.latency = units[0].latency();
    t.input = test::clicky_music(t.latency + extra);
    // The order must match `units`: the first unit keeps its initial mode, the next two were set
    // to Clicks and Dry.
    StereoAudio* outs[] = {&t.repaired, &t.clicks, &t.dry};
    for (int k = 0; k < 3; ++k) {
        units[k].reset();
        *outs[k] = t.input;
        test::run(units[k], *outs[k]);
    }
    return t;
}

// The mix a unit must give for a schedule of mode changes, with the gains
// stepped in 32-bit floats exactly as a cross-fade of `ramp` samples does.
std::vector<float> reference_mix(const Twins& t, const std::vector<std::pair<std::size_t, OutputMode>>& changes,
                                 std::uint64_t ramp) {
    // The weights of the repaired signal, of dry minus repaired, and of the dry signal; a settled
    // mode has one of them at 1 and the others at 0.
    struct Gains {
        float wet, diff, dry;
    };
    const auto row = [](OutputMode m) {
        return m == OutputMode::Repaired ? Gains{1, 0, 0} : m == OutputMode::Clicks ? Gains{0, 1, 0} : Gains{0, 0, 1};
    };
    Gains g{1, 0, 0}, inc{0, 0, 0};
    OutputMode mode = OutputMode::Repaired;
    std::uint64_t left = 0;
    std::vector<float> out(t.input.left.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Changes must be listed at strictly rising positions: one change is taken per sample, and
        // a position already passed would never match again. The new ramp already governs sample
        // i.
        if (next < changes.size() && changes[next].first == i) {
            mode = changes[next++].second;
            const Gains target = row(mode);
            const float len = static_cast<float>(ramp);
            // The step starts from the gains reached so far, not from a table row. Going to dry
            // over 480 samples, wet is about 0.567 after 208 of them; a change to clicks then
            // takes it from there to 0 in another 480.
            inc = {(target.wet - g.wet) / len, (target.diff - g.diff) / len, (target.dry - g.dry) / len};
            left = ramp;
        }
        const float w = t.repaired.left[i];
        const float d = t.dry.left[i];
        // Outside a fade the signal is taken as it is, without multiplying by gains, as a bitwise
        // comparison demands.
        if (left == 0) {
            out[i] = mode == OutputMode::Repaired ? w : mode == OutputMode::Clicks ? d - w : d;
            continue;
        }
        // The grouping and order of these operations decide the rounding, so regrouping them can
        // break the bitwise match.
        out[i] = (d * g.dry) + (((d - w) * g.diff) + (g.wet * w));
        // After the last fading sample the gains are set to the exact row, which discards the
        // rounding error gathered by repeated addition.
        if (--left == 0) {
            g = row(mode);
        } else {
            g = {g.wet + inc.wet, g.diff + inc.diff, g.dry + inc.dry};
        }
    }
    return out;
}

TEST(Dsp, CrossFadesFollowTheGainRamp) {
    const Twins t = steady_outputs(8000);
    // Start the fades just before a repaired stretch of the output, so that
    // the repaired and the dry signal differ inside them.
    std::size_t first_repair = t.latency;
    while (t.repaired.left[first_repair] == t.dry.left[first_repair]) ++first_repair;
    // Rounded down to a multiple of 16 because the loop below can change the mode only between its
    // 16-sample pieces. A first repair at 5000 gives 4896. The offsets 208 and 96 in the cases are
    // multiples of 16 for the same reason.
    const std::size_t k = (first_repair - 100) / 16 * 16;

    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, OutputMode>> changes;
        OutputMode final_mode;
    };
    const Case cases[] = {
        {"repaired to dry", {{k, OutputMode::Dry}}, OutputMode::Dry},
        {"to dry, then clicks mid-fade", {{k, OutputMode::Dry}, {k + 208, OutputMode::Clicks}}, OutputMode::Clicks},
        {"to clicks and back mid-fade", {{k, OutputMode::Clicks}, {k + 96, OutputMode::Repaired}}, OutputMode::Repaired},
    };
    for (const Case& c : cases) {
        Dsp dsp = test::oracle_dsp();
        ASSERT_EQ(dsp.ramp_len(), 480u);
        StereoAudio s = t.input;
        std::size_t next = 0;
        // Each piece is a full 16 samples, so the total length, latency + 8000, must divide by 16.
        for (std::size_t at = 0; at < s.left.size(); at += 16) {
            if (next < c.changes.size() && c.changes[next].first == at) {
                dsp.set_mode(c.changes[next++].second);
                EXPECT_EQ(dsp.ramp_left(), 480u) << c.name << ": every change starts a full fade";
            }
            dsp.process_chunk(std::span(s.left).subspan(at, 16), std::span(s.right).subspan(at, 16));
        }
        EXPECT_EQ(dsp.ramp_left(), 0u);
        // The reference covers the left channel only; the right one is compared in the settled
        // part below.
        expect_same_bits(s.left, reference_mix(t, c.changes, 480), c.name);
        // From the fade's last sample on the output is the pure target: the
        // gains land on the table row without drift.
        const StereoAudio& pure = c.final_mode == OutputMode::Dry ? t.dry
                             : c.final_mode == OutputMode::Clicks ? t.clicks : t.repaired;
        // A change at position p fades over p to p + 479, so p + 480 is the first pure sample.
        const std::size_t settled = c.changes.back().first + 480;
        for (std::size_t i = settled; i < s.left.size(); ++i) {
            ASSERT_TRUE(same_bits(s.left[i], pure.left[i])) << c.name << " at " << i;
            ASSERT_TRUE(same_bits(s.right[i], pure.right[i])) << c.name << " at " << i;
        }
    }
    // The first sample of the plain fade is still the repaired one.
    const auto plain = reference_mix(t, {{k, OutputMode::Dry}}, 480);
    // This checks the reference itself: at sample k the gains are still 1, 0, 0, and the first
    // step is added afterwards.
    EXPECT_TRUE(same_bits(plain[k], t.repaired.left[k]));
}

TEST(Dsp, ResetMidFadeLandsOnTheNewModesGains) {
    Dsp dsp = test::oracle_dsp();
    // Fills the unit with audio, so that anything the reset left behind would show up where
    // delayed() expects zeros.
    StereoAudio warmup = test::clicky_music(dsp.latency() + 2000, 7);
    test::run(dsp, warmup);
    dsp.set_mode(OutputMode::Dry);
    std::vector<float> left(100), right(100);
    dsp.process_chunk(left, right);
    // 100 of the 480 fade samples are used up, which leaves 380.
    ASSERT_EQ(dsp.ramp_left(), 380u);
    dsp.reset();
    EXPECT_EQ(dsp.ramp_left(), 0u);
    EXPECT_EQ(dsp.mode(), OutputMode::Dry);
    // Pure dry at once: clicks pass untouched, delayed from an empty line.
    const StereoAudio input = test::clicky_music(dsp.latency() + 3000);
    StereoAudio s = input;
    test::run(dsp, s);
    expect_same_bits(s.left, delayed(input.left, dsp.latency()), "left");
}

TEST(Dsp, ThresholdIsKeptAndNaNAlwaysPassedOn) {
    Dsp dsp = Dsp::new_with(test::test_model(), PercussionProtection::Off, 48000.0f);
    EXPECT_EQ(dsp.threshold(), test::test_model().post.threshold);
    dsp.set_threshold(std::numeric_limits<float>::quiet_NaN());
    // NaN is unequal to itself, so it has to be tested with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(dsp.threshold()));
    dsp.set_threshold(2.5f);
    EXPECT_EQ(dsp.threshold(), 2.5f);
}

// EXPECT_DEATH runs its statement in a child process, so `dsp` is still usable for the second
// check. That one passes 11 and 10 samples: both are short enough, but unequal lengths stop with
// the same message.
TEST(DspDeathTest, OversizedOrUnevenPiecesStop) {
    Dsp dsp = test::oracle_dsp();
    std::vector<float> big(max_chunk_samples + 1), small(10);
    EXPECT_DEATH(dsp.process_chunk(big, big), "at most 256");
    EXPECT_DEATH(dsp.process_chunk(std::span(big).first(11), small), "at most 256");
}

}  // namespace
}  // namespace lathe::plugin
