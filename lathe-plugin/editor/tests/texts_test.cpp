/*
 * Checks the texts and meter colours of the controls page by passing fixed inputs to its free
 * functions and comparing the results exactly. No window or audio is involved and the tests share
 * no state, so they can run in any order. The tables hold typical values together with the edges
 * where a unit, a word or a colour changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lathe/editor/controls_page.h"

namespace lathe::editor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StatusText, LatencyRateAndRepairsOrWaiting) {
    struct Case {
        std::uint32_t latency;
        double rate;
        std::uint64_t regions;
        const char* text;
    };
    // Milliseconds are latency / rate * 1000: 1536 / 44100 gives 34.8, shown as 35. The unit is
    // chosen before rounding, so 47999 samples at 48 kHz, just short of a second, read "1000 ms"
    // and not "1.00 s". A zero, negative or non-finite rate gives the waiting text whatever the
    // other fields hold.
    const Case cases[] = {
        {1536, 48000, 0, "LATENCY 32 ms    48.0 kHz    0 repaired"},
        {1536, 44100, 12, "LATENCY 35 ms    44.1 kHz    12 repaired"},
        {52320, 48000, 7, "LATENCY 1.09 s    48.0 kHz    7 repaired"},
        {100320, 48000, 0, "LATENCY 2.09 s    48.0 kHz    0 repaired"},
        {48000, 48000, 0, "LATENCY 1.00 s    48.0 kHz    0 repaired"},
        {47999, 48000, 0, "LATENCY 1000 ms    48.0 kHz    0 repaired"},
        {1536, 0, 3, "WAITING FOR AUDIO"},
        {1536, -48000, 3, "WAITING FOR AUDIO"},
        {1536, kNaN, 3, "WAITING FOR AUDIO"},
        {1536, kInf, 3, "WAITING FOR AUDIO"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_text({.regions = c.regions, .latency = c.latency, .rate = c.rate}), c.text);
    }
}

TEST(SensitivityTexts, ThresholdAndWholeNumbers) {
    EXPECT_EQ(threshold_text(0, 3.5f), "THRESHOLD 6.00");
    // Halfway between 6 at 0 and the base 3.5 at 50: 6 - 2.5 / 2 = 4.75.
    EXPECT_EQ(threshold_text(25, 3.5f), "THRESHOLD 4.75");
    EXPECT_EQ(threshold_text(100, 3.5f), "THRESHOLD 1.00");
    EXPECT_EQ(threshold_text(50, 10), "THRESHOLD 6.00");  // the base is held below 6
    EXPECT_EQ(threshold_text(50, std::numeric_limits<float>::quiet_NaN()), "THRESHOLD 3.50");
    EXPECT_EQ(whole_number(52.5), "52");  // halves go to the even neighbour
    EXPECT_EQ(whole_number(53.5), "54");
    EXPECT_EQ(whole_number(99.6), "100");
}

TEST(ClicksBands, WordAndLitSegments) {
    struct Case {
        double rate;
        std::string_view word;
        int lit;
    };
    // The scale is compressed: 1 a minute already lights 3 segments, while going from 600 to 3000
    // adds only 6. Above that the count stays at 30.
    const Case cases[] = {
        {0, "clean", 0},   {1, "clean", 3},      {10, "clean", 9},       {99.6, "clean", 17},
        {100, "moderate", 17}, {599, "moderate", 24}, {600, "heavy", 24}, {3000, "heavy", 30},
        {1e9, "heavy", 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band_of(c.rate).word, c.word) << c.rate;
        EXPECT_EQ(lit_segments(c.rate), c.lit) << c.rate;
    }
    EXPECT_EQ(lit_segments(std::nullopt), 0);
}

TEST(ClicksBands, SegmentsTakeTheBandOfTheirMiddleNotOfTheRate) {
    // At exactly 100 a minute the word says moderate, while the 17 lit
    // segments all lie below 100 in the middle and stay green; likewise at
    // 600 the word says heavy and the lit segments end with amber.
    const ImU32 green = band_of(0).colour;
    const ImU32 amber = band_of(100).colour;
    const ImU32 red = band_of(600).colour;
    for (int i = 0; i < kSegments; ++i) {
        EXPECT_EQ(segment_colour(i), i <= 16 ? green : i <= 23 ? amber : red) << i;
    }
    EXPECT_EQ(band_of(100).word, "moderate");
    // Segments count from 0, so with 17 lit the last one is index 16.
    EXPECT_EQ(segment_colour(lit_segments(100) - 1), green);
    EXPECT_EQ(band_of(600).word, "heavy");
    EXPECT_EQ(segment_colour(lit_segments(600) - 1), amber);
}

}  // namespace
}  // namespace lathe::editor
