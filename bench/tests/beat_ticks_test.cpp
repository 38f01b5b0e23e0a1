#include <gtest/gtest.h>

#include <cmath>

#include "beat_ticks.h"
#include "quality_score.h"
#include "synthetic_record.h"

namespace lathe::bench {
namespace {

constexpr double rate_hz = 44100.0;

TEST(BeatTicks, APulseIsRhythmicWhereTheExtendedGridTakesIt) {
    struct Case {
        double period_s;
        bool rhythmic;
    };
    // Quarter notes at 240, 160 and 120 BPM fit the grid; at 95 BPM the
    // beats drift off its nearest period within a few beats.
    for (const Case c : {Case{0.25, true}, Case{0.375, true}, Case{0.5, true}, Case{60.0 / 95.0, false}}) {
        EXPECT_EQ(pulse_is_rhythmic(c.period_s), c.rhythmic) << c.period_s;
    }
}

TEST(BeatTicks, APulseMeetsARevolutionWhenSomeOfItsBeatsLieOneRevolutionApart) {
    struct Case {
        double period_s;
        bool meets;
    };
    // 100 BPM: three beats are one revolution at 33 1/3 rpm; 90 BPM: two at
    // 45 rpm; 156 BPM: two at 78 rpm; 120 and 160 BPM meet none within 2 %.
    for (const Case c : {Case{0.6, true}, Case{60.0 / 90.0, true}, Case{60.0 / 156.0, true}, Case{0.5, false},
                         Case{0.375, false}}) {
        EXPECT_EQ(pulse_meets_a_revolution(c.period_s), c.meets) << c.period_s;
    }
}

TEST(BeatTicks, TicksKeepTheBeatAndStayApartFromTheClicks) {
    const StereoAudio music = synthesize_record({.seconds = 20.0, .rate_hz = rate_hz});
    const TickRecord record = tick_record(music, {.rate_hz = rate_hz, .seed = 5});

    EXPECT_GE(record.bpm, tick_min_bpm);
    EXPECT_LE(record.bpm, tick_max_bpm);
    EXPECT_TRUE(pulse_is_rhythmic(60.0 / record.bpm));
    EXPECT_FALSE(pulse_meets_a_revolution(60.0 / record.bpm));
    const double period = rate_hz * 60.0 / record.bpm;
    ASSERT_GT(record.ticks.size(), 20u);
    // Only ticks whose rhythm window (3 s back, 2 s ahead) lies inside the record are scored.
    EXPECT_GE(record.ticks.front().start, static_cast<std::size_t>(3.0 * rate_hz));
    EXPECT_LE(record.ticks.back().end, music.frames() - static_cast<std::size_t>(2.0 * rate_hz));
    EXPECT_LT(record.ticks.front().start, static_cast<std::size_t>(3.0 * rate_hz + period));
    for (std::size_t i = 1; i < record.ticks.size(); ++i) {
        const double beats = (static_cast<double>(record.ticks[i].start) - record.ticks[0].start) / period;
        EXPECT_NEAR(beats, std::round(beats), 1.0 / period) << "tick " << i;
    }
    ASSERT_GT(record.clicks.size(), 20u);
    for (const Transient& t : record.ticks) {
        for (const Click& c : record.clicks) {
            EXPECT_TRUE(t.end + region_margin_samples <= c.start || c.end + region_margin_samples <= t.start);
        }
    }
    EXPECT_NE(record.ticked.left, music.left);
    EXPECT_NE(record.audio.left, record.ticked.left);
}

}  // namespace
}  // namespace lathe::bench
