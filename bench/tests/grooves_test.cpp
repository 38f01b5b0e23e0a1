/*
 * Checks how drum hits are sorted into roles and whether a generated groove keeps time. Short
 * synthetic hits form small kits, and role_hits gives each role a list of indices into the kit,
 * which the tests turn back into names to compare. The groove test then renders 20 s from a
 * three-piece kit under four seeds and measures the spacing of the hits, their timing against the
 * beat grid and the loudness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "grooves.h"

namespace lathe::bench {
namespace {

constexpr double rate_hz = 48000.0;

// A hit of 0.2 s starting at full height: a low thump, a mid tone or noise.
std::vector<float> hit(double freq_hz, bool noise) {
    // The fixed seed gives every noise hit the same samples, so results repeat; freq_hz has no
    // effect on noise.
    std::minstd_rand rng(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(0.2 * rate_hz));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The level falls by a factor of e every 1440 samples, so it is near 0.0013 when the hit
        // ends at 9600.
        const double decay = std::exp(-static_cast<double>(i) / (0.03 * rate_hz));
        x[i] = static_cast<float>(decay * (noise ? unit(rng) : std::cos(2.0 * std::numbers::pi * freq_hz * i / rate_hz)));
    }
    return x;
}

std::vector<std::string> names(const DrumKit& kit, const std::vector<std::size_t>& hits) {
    std::vector<std::string> out;
    for (const std::size_t h : hits) out.push_back(kit[h].name);
    return out;
}

TEST(Grooves, RolesComeFromTheNamesOrFromBrightness) {
    using Names = std::vector<std::string>;
    // The open hi-hat must stay out of the hat list and the cowbell out of all four, since each
    // list has to match exactly.
    const DrumKit named = {{"EE_Kick_Stomp", hit(60, false)},    {"SnareRim-0", hit(200, false)},
                           {"HiHatOpen-0", hit(0, true)},        {"hhclosed_01", hit(0, true)},
                           {"PearlTomFloor-Soft", hit(90, false)}, {"Cowbell-Hard", hit(800, false)}};
    const auto roles = role_hits(named);
    EXPECT_EQ(names(named, roles[std::size_t(DrumRole::kick)]), Names{"EE_Kick_Stomp"});
    EXPECT_EQ(names(named, roles[std::size_t(DrumRole::snare)]), Names{"SnareRim-0"});
    EXPECT_EQ(names(named, roles[std::size_t(DrumRole::hat)]), Names{"hhclosed_01"});
    EXPECT_EQ(names(named, roles[std::size_t(DrumRole::tom)]), Names{"PearlTomFloor-Soft"});

    // Sound decides here: the 60 Hz hit becomes the kick, the noise the hat, and the 400 Hz hit
    // serves as both snare and tom.
    const DrumKit unnamed = {{"Djembe Slap", hit(400, false)}, {"Bell Hit", hit(0, true)}, {"Head Bass", hit(60, false)}};
    const auto fallback = role_hits(unnamed);
    EXPECT_EQ(names(unnamed, fallback[std::size_t(DrumRole::kick)]), Names{"Head Bass"});
    EXPECT_EQ(names(unnamed, fallback[std::size_t(DrumRole::snare)]), Names{"Djembe Slap"});
    EXPECT_EQ(names(unnamed, fallback[std::size_t(DrumRole::hat)]), Names{"Bell Hit"});
    EXPECT_EQ(names(unnamed, fallback[std::size_t(DrumRole::tom)]), Names{"Djembe Slap"});
}

TEST(Grooves, EveryBeatOutsideTheFillsIsPlayedInTime) {
    const DrumKit kit = {{"kick", hit(60, false)}, {"snare", hit(200, true)}, {"hat", hit(0, true)}};
    for (const std::uint64_t seed : {1, 2, 3, 4}) {
        const Groove g = groove(kit, {.rate_hz = rate_hz, .seconds = 20.0, .seed = seed});
        EXPECT_GE(g.bpm, groove_min_bpm);
        EXPECT_LE(g.bpm, groove_max_bpm);
        ASSERT_FALSE(g.hits.empty());
        for (std::size_t i = 1; i < g.hits.size(); ++i) EXPECT_GT(g.hits[i].start, g.hits[i - 1].end);

        // Beats fall on the grid (swing moves only the notes between them);
        // fills take at most two beats of every four bars.
        const double beat = rate_hz * 60.0 / g.bpm;
        // About 53 samples, a little over 1 ms, to either side of the beat.
        const double tolerance = 0.0011 * rate_hz;
        std::size_t beats = 0, played = 0;
        for (double at = 0.0; at + beat < g.audio.frames(); at += beat, ++beats) {
            played += std::ranges::any_of(g.hits, [&](const Transient& t) {
                return std::fabs(static_cast<double>(t.start) - at) <= tolerance;
            });
        }
        // With four beats to a bar, fills take at most 2 beats in 16, which leaves 87.5 % in time,
        // just above this bound.
        EXPECT_GE(static_cast<double>(played), 0.85 * beats) << "seed " << seed;

        double power = 0.0;
        for (const float s : g.audio.left) power += static_cast<double>(s) * s;
        // A silent groove gives minus infinity here and fails the lower bound.
        const double dbfs = 10.0 * std::log10(power / g.audio.frames());
        EXPECT_GT(dbfs, -36.0);
        EXPECT_LT(dbfs, -8.0);
    }
}

}  // namespace
}  // namespace lathe::bench
