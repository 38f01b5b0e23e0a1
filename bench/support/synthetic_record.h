#pragma once
// A synthetic stand-in for a needle-drop: a few drifting tones with a soft
// noise floor, and optional clicks of random polarity, width and height.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stereo_audio.h"

namespace lathe::bench {

struct SyntheticRecord : test::StereoAudio {
    std::vector<std::size_t> click_starts;  // first sample of each added click
};

struct RecordOptions {
    double seconds = 10.0;
    double rate_hz = 48000.0;
    double clicks_per_second = 0.0;
    std::uint32_t seed = 1;
};

SyntheticRecord synthesize_record(const RecordOptions& options);

// Adds short raised-cosine clicks (1 to 13 samples, heights 0.2 to 0.8 of
// either polarity, the right channel at 0.6 of the left) at about
// `clicks_per_second`, spaced 0.5 to 1.5 mean gaps apart; returns their
// first samples. Dense clicks keep the repair path busy.
std::vector<std::size_t> add_dense_clicks(test::StereoAudio& audio, double rate_hz, double clicks_per_second,
                                          std::uint32_t seed);

}  // namespace lathe::bench
