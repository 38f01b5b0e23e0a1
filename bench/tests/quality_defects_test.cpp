/*
 * Checks the crackle added to a synthetic record. The list of grains that add_crackle returns is
 * held against the audio it changed: widths, levels, density and spacing come from the list, and a
 * per-channel mask built from it shows that no other sample moved. A second run with the same seed
 * must repeat the first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "quality_defects.h"
#include "synthetic_record.h"

namespace lathe::bench {
namespace {

constexpr double rate_hz = 48000.0;

TEST(Crackle, GrainsAreShortDenseApartAndTheOnlyChange) {
    const StereoAudio clean = synthesize_record({.seconds = 10.0, .rate_hz = rate_hz});
    StereoAudio crackled = clean;
    const std::vector<Click> grains = add_crackle(crackled, {.rate_hz = rate_hz, .seed = 3});

    std::vector<std::size_t> starts;
    std::array<std::vector<std::uint8_t>, 2> inside{std::vector<std::uint8_t>(clean.frames()),
                                                    std::vector<std::uint8_t>(clean.frames())};
    for (const Click& g : grains) {
        EXPECT_GE(g.width, 1u);
        EXPECT_LE(g.width, grain_max_width);
        EXPECT_EQ(g.end - g.start, g.width);
        EXPECT_GE(g.level_db, grain_min_level_db - 6.0);
        EXPECT_LE(g.level_db, grain_max_level_db);
        // A grain on both channels has one entry per channel with the same start; counting
        // neighbours once gives the number of grains.
        if (starts.empty() || starts.back() != g.start) starts.push_back(g.start);
        std::fill(inside[g.channel].begin() + g.start, inside[g.channel].begin() + g.end, 1);
    }
    // Tens of grains a second, each alone in its scoring region.
    EXPECT_NEAR(static_cast<double>(starts.size()) / 10.0, 30.0, 4.0);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], grain_min_spacing);
    // Entries beyond the number of distinct starts are grains on both channels: 5 entries over 4
    // starts would mean one.
    const auto both = std::ranges::count_if(grains, [&](const Click& g) { return g.channel == 1; }) +
                      std::ranges::count_if(grains, [&](const Click& g) { return g.channel == 0; }) -
                      static_cast<std::ptrdiff_t>(starts.size());
    EXPECT_GT(both, 0);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < clean.frames(); ++i) {
            if (inside[c][i]) continue;
            // Compared exactly, and the test stops at the first difference rather than reporting
            // up to 480000 frames.
            ASSERT_EQ(crackled.channel(c)[i], clean.channel(c)[i]) << "channel " << c << " at " << i;
        }
    }

    StereoAudio again = clean;
    add_crackle(again, {.rate_hz = rate_hz, .seed = 3});
    EXPECT_EQ(again.left, crackled.left);
}

}  // namespace
}  // namespace lathe::bench
