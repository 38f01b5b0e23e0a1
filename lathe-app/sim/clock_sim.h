#pragma once
// Two device clocks in simulated time: an event loop calls the input side's
// ring pushes and the real `OutputSide` at their own, slightly different,
// paces with seeded scheduling jitter, and tallies what the rate matching
// did. Shared by the rate-matching test and the clock benchmark.
#include <cstdint>
#include <string>
#include <vector>

#include "lathe/app/output_side.h"

namespace lathe::app::sim {

struct ClockCase {
    std::uint32_t in_rate = 48000;
    std::uint32_t out_rate = 48000;
    std::size_t in_block = 256;
    std::size_t out_block = 256;
    // How much faster the input clock runs than the output clock, so the
    // trim that holds the level is this offset.
    double offset_ppm = 0.0;
    double seconds = 300.0;
    double warmup_seconds = 60.0;
    std::uint64_t seed = 1;
    RateGains gains;
};

struct ClockTally {
    std::uint64_t underruns_warmup = 0;
    std::uint64_t underruns = 0;  // after the warm-up, likewise below
    std::uint64_t resyncs = 0;
    std::uint64_t overflows = 0;
    double fill_min = 0.0;  // frames in the ring when the output calls
    double fill_max = 0.0;
    double trim_mean = 0.0;  // ppm
    double trim_min = 0.0;
    double trim_max = 0.0;
    // Over the whole run, in frames: produced = consumed + stored + dropped.
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    std::uint64_t stored = 0;
    std::uint64_t dropped = 0;
};

ClockTally simulate(const ClockCase& c);

// The cases rate matching must hold, `seconds` long each: 48 kHz on both
// sides with blocks of 256, 512 and 1024 frames and a mixed pair (1024 in,
// 256 out) at offsets of 0, +-100, +-208, +-500 and +-1000 ppm, then 48 to
// 44.1 kHz and back at +-500 ppm with 512-frame blocks; each with a seed of
// its own.
std::vector<ClockCase> acceptance_cases(double seconds);

// "48000->44100 Hz, blocks 512/512, +500 ppm"
std::string describe(const ClockCase& c);

}  // namespace lathe::app::sim
