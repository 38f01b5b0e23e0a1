#pragma once
// A synthetic stand-in for a needle-drop: a few drifting tones with a soft
// noise floor, and optional clicks of random polarity, width and height.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lathe::bench {

struct SyntheticRecord {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<std::size_t> click_starts;  // first sample of each added click
};

struct RecordOptions {
    double seconds = 10.0;
    double rate_hz = 48000.0;
    double clicks_per_second = 0.0;
    std::uint32_t seed = 1;
};

SyntheticRecord synthesize_record(const RecordOptions& options);

}  // namespace lathe::bench
