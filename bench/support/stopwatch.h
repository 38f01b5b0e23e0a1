#pragma once
// Wall-clock timing for benchmarks: the best of several runs, which is the
// figure least disturbed by other work on the machine.
#include <chrono>
#include <cstddef>
#include <functional>

namespace lathe::bench {

// Seconds of the fastest of `runs` calls of `work`.
double best_seconds(std::size_t runs, const std::function<void()>& work);

// Audio duration over processing time: how many times faster than real time.
inline double realtime_factor(double audio_seconds, double processing_seconds) {
    return audio_seconds / processing_seconds;
}

}  // namespace lathe::bench
