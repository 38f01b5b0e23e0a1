#pragma once
// Music with a click-like tick on every beat, as a click track or a rim-shot
// gives it, plus random clicks: percussion protection should leave the steady
// ticks alone and still let the clicks be repaired.
#include <cstdint>
#include <vector>

#include "quality_defects.h"

namespace lathe::bench {

// Tempos are drawn from this range, among those at which a steady pulse is
// rhythmic to the extended protection level's beat grid: at the others (about
// half of them: the grid's periods lie 1.5 % apart and a beat must fall within
// 8 ms of one) no detector could keep the ticks. Left out too are the tempos
// at which some beats lie one revolution of a record apart (about a quarter
// of the range): the protector repairs a transient that returns once a
// revolution, even on the beat, so it repairs every tick there by design.
inline constexpr double tick_min_bpm = 80.0;
inline constexpr double tick_max_bpm = 160.0;

struct TickOptions {
    double rate_hz = 48000.0;
    std::uint64_t seed = 1;
};

struct TickRecord {
    double bpm = 0.0;
    StereoAudio ticked;             // the music with its ticks
    StereoAudio audio;              // and the random clicks added
    std::vector<Transient> ticks;   // the ticks clear of every click, whole rhythm window inside
    std::vector<Click> clicks;      // the clicks clear of every tick
};

// Ticks of one shape (a sharp onset rung at 1.5 to 4 kHz for 0.15 to 0.5 ms)
// at a steady tempo and one level (+6 to +18 dB against the music's RMS),
// then clicks from add_clicks at two a second. A tick and a click whose
// scoring regions meet are left out of both lists, since a region on the one
// touches the other. Ticks closer to the excerpt's start than the rhythm
// test looks back, or to its end than the extended level looks ahead, are
// left out of the list too: no protector could judge them there.
TickRecord tick_record(const StereoAudio& music, const TickOptions& options);

// Whether a steady pulse of this period is rhythmic to the extended level's grid.
bool pulse_is_rhythmic(double period_s);

// Whether a steady pulse of this period has beats one revolution (33 1/3, 45
// or 78 rpm) and two revolutions back, which the protector takes for a
// defect that returns once a revolution.
bool pulse_meets_a_revolution(double period_s);

}  // namespace lathe::bench
