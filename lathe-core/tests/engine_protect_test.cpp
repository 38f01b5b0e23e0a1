// The engine with percussion protection: which transients it leaves alone,
// which it repairs, and that it still repairs in time at the output deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "engine_scripted_source.h"
#include "lathe/engine.h"
#include "lathe/model.h"

namespace lathe {
namespace {

using test::Script;
using test::StereoAudio;

constexpr std::uint64_t rate = 48000;
// The engine's own regions need a logit above this; the protector's events
// only above its fixed 2.75. Logits in between are transients the
// protector hears but the engine would never repair.
constexpr float engine_threshold = 3.5f;
constexpr float event_logit = 3.0f;
constexpr float candidate_logit = 5.0f;
// Padding of the regions: a logit at n marks [n - pre, n + post + 1).
const std::uint64_t pre = test::embedded_post().pre;
const std::uint64_t post = test::embedded_post().post;

std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(seconds * rate); }

// A quiet tone on both channels, long enough to flush the engine's latency.
StereoAudio tone(std::uint64_t samples, double rate_hz = rate) {
    StereoAudio s{std::vector<float>(samples), std::vector<float>(samples)};
    for (std::uint64_t i = 0; i < samples; ++i) {
        s.left[i] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate_hz));
        s.right[i] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 330.0 * static_cast<double>(i) / rate_hz));
    }
    return s;
}

// A drum-like hit: 20 ms of decaying noise, identical every time.
void add_hit(std::vector<float>& x, std::uint64_t pos) {
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (std::uint64_t i = 0; i < 960 && pos + i < x.size(); ++i) {
        x[pos + i] += u(noise) * static_cast<float>(std::exp(-static_cast<double>(i) / 200.0));
    }
}

void add_click(std::vector<float>& x, std::uint64_t pos) {
    x[pos] += 0.9f;
    x[pos + 1] -= 0.6f;
    x[pos + 2] += 0.3f;
}

// Channel index for `test::script_run`.
int side(std::size_t channel) { return static_cast<int>(channel); }

Declicker engine_for(const Script& script, std::uint8_t level, double rate_hz = rate) {
    Declicker d = test::scripted_engine(script, level, static_cast<float>(rate_hz));
    d.set_threshold(engine_threshold);
    return d;
}

// Input positions where the output differs from the input `latency` earlier.
std::vector<std::uint64_t> changed(const StereoAudio& in, const StereoAudio& out, std::uint64_t latency, std::size_t c) {
    const auto& x = c == 0 ? in.left : in.right;
    const auto& y = c == 0 ? out.left : out.right;
    std::vector<std::uint64_t> positions;
    for (std::uint64_t i = 0; i + latency < y.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(x[i]) != std::bit_cast<std::uint32_t>(y[i + latency])) {
            positions.push_back(i);
        }
    }
    return positions;
}

// Whether the changed input positions all lie in the region that a logit at
// detector index n marks, with the detector decimating by m.
bool within_click(const std::vector<std::uint64_t>& positions, std::uint64_t n, std::uint64_t m = 1) {
    return !positions.empty() && std::all_of(positions.begin(), positions.end(), [&](std::uint64_t p) {
        return p + pre * m >= n * m && p < (n + post + 1) * m;
    });
}

TEST(EngineProtection, LeavesASteadyDrumPulseAloneAndRepairsTheClickBetweenBeats) {
    // Hits every 0.25 s on both channels from 0.5 s to 7.5 s; the middle ones
    // are strong enough for the engine to want to repair them. One click on
    // the left channel half a beat after a hit. Script positions are
    // detector indices; at 96 kHz the input runs twice as fast.
    Script script;
    std::vector<std::uint64_t> hits;
    std::uint64_t strong_hits = 0;
    for (std::uint64_t n = at(0.5); n < at(7.5); n += at(0.25)) {
        const bool strong = n >= at(2.0) && n < at(5.0);
        test::script_run(script, n, n, strong ? candidate_logit : event_logit);
        hits.push_back(n);
        strong_hits += strong ? 1 : 0;
    }
    const std::uint64_t click = at(4.125);
    test::script_run(script, click, click, candidate_logit, side(0));

    for (const std::uint64_t m : {1, 2}) {
        const double rate_hz = static_cast<double>(rate * m);
        StereoAudio in = tone((at(8.0) + at(2.2)) * m, rate_hz);
        for (std::uint64_t n : hits) {
            add_hit(in.left, n * m);
            add_hit(in.right, n * m);
        }
        add_click(in.left, click * m);
        for (std::uint8_t level : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "level " << int{level} << " at " << rate_hz << " Hz");
            Declicker d = engine_for(script, level, rate_hz);
            const StereoAudio out = test::run_blocks(d, in, 256);
            EXPECT_TRUE(within_click(changed(in, out, d.latency(), 0), click, m));
            EXPECT_TRUE(changed(in, out, d.latency(), 1).empty());
            EXPECT_EQ(d.regions(), 1u);
        }
        // Without protection every strong hit is repaired as well.
        Declicker unprotected = engine_for(script, 0, rate_hz);
        (void)test::run_blocks(unprotected, in, 256);
        EXPECT_EQ(unprotected.regions(), 2 * strong_hits + 1);
    }
}

TEST(EngineProtection, RepairsABeatTransientThatRepeatsOncePerRevolution) {
    // The right channel carries a steady beat every 0.3 s that the engine
    // would not repair; the left channel has a transient of the same level
    // on four of its beats. Every 1.8 s it is a groove defect (33 1/3 rpm);
    // every 2.1 s it is part of the music.
    struct Case {
        std::uint8_t level;
        double spacing_s;
        std::vector<bool> repaired;  // per transient, in time order
    };
    // The veto needs the same transient one revolution earlier and either
    // two earlier or one later; one later lies beyond the standard look-ahead.
    const std::vector<Case> cases = {
        {1, 1.8, {false, false, true, true}},
        {2, 1.8, {false, true, true, true}},
        {1, 2.1, {false, false, false, false}},
        {2, 2.1, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << int{c.level} << ", every " << c.spacing_s << " s");
        const std::uint64_t input_len = at(12.6);
        StereoAudio in = tone(input_len + at(2.2));
        Script script;
        for (std::uint64_t pos = at(0.3); pos < at(12.5); pos += at(0.3)) {
            add_hit(in.right, pos);
            test::script_run(script, pos, pos, event_logit, side(1));
        }
        std::vector<std::uint64_t> transients;
        for (std::size_t i = 0; i < c.repaired.size(); ++i) {
            const std::uint64_t pos = at(3.6) + at(c.spacing_s) * i;
            add_hit(in.left, pos);
            test::script_run(script, pos, pos, candidate_logit, side(0));
            transients.push_back(pos);
        }

        Declicker d = engine_for(script, c.level);
        const StereoAudio out = test::run_blocks(d, in, 256);
        const auto left = changed(in, out, d.latency(), 0);
        for (std::size_t i = 0; i < transients.size(); ++i) {
            const bool touched = std::any_of(left.begin(), left.end(), [&](std::uint64_t p) {
                return p + pre >= transients[i] && p <= transients[i] + post;
            });
            EXPECT_EQ(touched, c.repaired[i]) << "transient " << i;
        }
        EXPECT_TRUE(changed(in, out, d.latency(), 1).empty());
    }
}

TEST(EngineProtection, DecidesAtTheOutputDeadlineAndRepairsBeforeTheSamplesLeave) {
    // A chain of right-channel transients every 10 detector samples: each
    // closes on its own, but their padded spans overlap, so the protector's
    // event never ends and no rhythm test can complete. A click on the left
    // inside that stretch stays undecided until its start reaches the output.
    const std::uint64_t click = at(1.0);
    for (bool chain : {false, true}) {
        for (std::uint8_t level : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "level " << int{level} << (chain ? ", held" : ", free"));
            StereoAudio in = tone(at(5.0));
            StereoAudio clean = in;
            add_click(in.left, click);
            Script script;
            test::script_run(script, click, click, candidate_logit, side(0));
            if (chain) {
                for (std::uint64_t pos = at(0.5); pos < at(4.5); pos += 10) {
                    test::script_run(script, pos, pos, event_logit, side(1));
                }
            }
            Declicker d = engine_for(script, level);
            const std::uint64_t start = click - pre;
            const std::uint64_t deadline = start + d.latency();  // step whose output is `start`
            StereoAudio out = in;
            for (std::uint64_t t = 0; t < out.left.size(); ++t) {
                // Held back: nothing repaired until this very step.
                if (t == deadline) {
                    EXPECT_EQ(d.repaired() == 0, chain);
                }
                const auto [l, r] = d.pipeline().step(in.left[t], in.right[t]);
                out.left[t] = l;
                out.right[t] = r;
                if (t == deadline) {
                    EXPECT_GT(d.repaired(), 0u);
                }
            }
            // The click left the engine repaired: close to the tone, far from the spike.
            for (std::uint64_t q = click; q < click + 3; ++q) {
                EXPECT_NEAR(out.left[q + d.latency()], clean.left[q], 0.05) << q;
            }
            EXPECT_TRUE(within_click(changed(in, out, d.latency(), 0), click));
            EXPECT_EQ(d.regions(), 1u);
        }
    }
}

// Music-like material: two voices with harmonics, a drum hit every 0.3 s
// and a click every 0.37 s.
StereoAudio music(std::uint64_t samples) {
    StereoAudio s{std::vector<float>(samples), std::vector<float>(samples)};
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        double a = 0.0, b = 0.0;
        for (int h = 1; h <= 4; ++h) {
            a += 0.08 / h * std::sin(2.0 * M_PI * 196.0 * h * t);
            b += 0.08 / h * std::sin(2.0 * M_PI * 293.7 * h * t + 0.3 * h);
        }
        s.left[i] = static_cast<float>(a + 0.5 * b);
        s.right[i] = static_cast<float>(b + 0.5 * a);
    }
    for (std::uint64_t pos = at(0.1); pos + 1000 < samples; pos += at(0.3)) {
        add_hit(s.left, pos);
        add_hit(s.right, pos);
    }
    for (std::uint64_t pos = at(0.2); pos + 3 < samples; pos += at(0.37)) add_click(s.left, pos);
    return s;
}

TEST(EngineProtection, EmbeddedModelAllocatesNothingWhileProcessing) {
    const Model model = Model::embedded();
    const StereoAudio in = music(at(4.0));
    for (std::uint8_t level : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(level));
        Declicker d = Declicker::new_with(model, level, static_cast<float>(rate));
        StereoAudio io = in;
        test::AllocationScope scope;
        (void)test::run_blocks(d, std::move(io), 256);
        EXPECT_EQ(scope.count(), 0u);
    }
}

TEST(EngineProtection, AllocatesNothingWhileDecidingDenseTransients) {
    // Whatever the embedded model finds, the protector's paths run here: a
    // beat, clicks between the beats on alternate channels, decided in time,
    // and a stretch in which a chain of right-channel transients holds every
    // decision back until the output deadline forces it.
    Script script;
    for (std::uint64_t n = at(0.1); n < at(5.5); n += at(0.25)) test::script_run(script, n, n, candidate_logit);
    int channel = 0;
    for (std::uint64_t n = at(0.15); n < at(5.5); n += at(0.037)) {
        test::script_run(script, n, n, candidate_logit, channel);
        channel = 1 - channel;
    }
    for (std::uint64_t n = at(2.0); n < at(4.6); n += 10) test::script_run(script, n, n, event_logit, 1);
    const StereoAudio in = music(at(6.0));
    for (std::uint8_t level : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(level));
        Declicker d = engine_for(script, level);
        StereoAudio io = in;
        test::AllocationScope scope;
        (void)test::run_blocks(d, std::move(io), 256);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_GT(d.regions(), 50u);
    }
}

}  // namespace
}  // namespace lathe
