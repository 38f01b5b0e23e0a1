#pragma once
// Timing for benchmarks: the best of several runs, which is the figure least
// disturbed by other work on the machine. Both the wall clock and the
// thread's own processor time are kept: on a busy machine the thread may wait
// for a core, which the processor time leaves out.
#include <cstddef>
#include <functional>

namespace lathe::bench {

struct Timing {
    double wall_seconds;
    double cpu_seconds;  // processor time of the calling thread
};

// Processor time of the calling thread, in seconds: on a machine shared with
// other work it leaves out the time the thread spent waiting for a core.
double thread_cpu_seconds();

// The fastest of `runs` calls of `work`, by each clock separately.
Timing best_of(std::size_t runs, const std::function<void()>& work);
// The same, with `prepare` called untimed before each call of `work`.
Timing best_of(std::size_t runs, const std::function<void()>& prepare, const std::function<void()>& work);

// Audio duration over processing time: how many times faster than real time.
inline double realtime_factor(double audio_seconds, double processing_seconds) {
    return audio_seconds / processing_seconds;
}

}  // namespace lathe::bench
