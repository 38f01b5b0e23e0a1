#pragma once
// Two device clocks in simulated time: an event loop calls the input side's
// ring pushes and the real `OutputSide` at their own, slightly different,
// paces with seeded scheduling jitter, and tallies what the rate matching
// did. Shared by the rate-matching test and the clock benchmark.
#include <cstdint>
#include <string>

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

// "48000->44100 Hz, blocks 512/512, +500 ppm"
std::string describe(const ClockCase& c);

}  // namespace lathe::app::sim
