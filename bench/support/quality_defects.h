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

}  // namespace lathe::bench
