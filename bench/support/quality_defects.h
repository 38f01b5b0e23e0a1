#pragma once
// Synthetic record defects for the quality benchmark: isolated clicks of known
// position, width and level added to clean music, so that a repair can be
// judged against the clean original. Seeded on its own, independent of the
// trainer's generator.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stereo_audio.h"

namespace lathe::bench {

using test::StereoAudio;

// One click on one channel (a click on both channels is two of these).
struct Click {
    std::size_t channel;
    std::size_t start;   // first sample the defect touches
    std::size_t end;     // one past the last sample it touches
    std::size_t peak;    // sample of the largest deviation
    std::size_t width;   // core width in samples, before ringing
    double level_db;     // peak against the clean RMS over +-10 ms around it
};

// The three kinds of defect, by core width: single-sample impulses, ringing
// clicks of 4 to 23 samples, asymmetric pops of 24 to 239 samples.
inline constexpr std::size_t click_min_width = 4;
inline constexpr std::size_t pop_min_width = 24;
inline constexpr std::size_t pop_max_width = 239;
inline constexpr double click_min_level_db = -25.0;
inline constexpr double click_max_level_db = 15.0;

struct ClickOptions {
    double rate_hz = 48000.0;
    double clicks_per_second = 2.0;
    std::uint64_t seed = 1;
};

// Clicks at jittered, well separated positions: each kind with equal chance,
// widths log-uniform within the kind, levels uniform over -25 to +15 dB
// against the local RMS, left 40 %, right 40 %, both 20 %.
std::vector<Click> add_clicks(StereoAudio& audio, const ClickOptions& options);

// Light surface crackle: grains of 1 to 6 samples (a smooth bump or a noisy
// burst) at random times, at -6 to +6 dB against the music's RMS over +-10 ms,
// on one channel (35 % each) or on both (30 %, the second 0 to 6 dB weaker,
// same polarity). Each grain is one Click per channel it touches.
inline constexpr std::size_t grain_max_width = 6;
inline constexpr double grain_min_level_db = -6.0;
inline constexpr double grain_max_level_db = 6.0;
// Grains start at least this far apart, so that the scoring region of one
// (quality_score.h) never holds another.
inline constexpr std::size_t grain_min_spacing = 104;

struct CrackleOptions {
    double rate_hz = 48000.0;
    double grains_per_second = 30.0;
    std::uint64_t seed = 1;
};

std::vector<Click> add_crackle(StereoAudio& audio, const CrackleOptions& options);

// A rhythmic transient on both channels (a groove's hit, a tick on the beat):
// music that a declicker must leave alone.
struct Transient {
    std::size_t start;
    std::size_t end;
};

}  // namespace lathe::bench
