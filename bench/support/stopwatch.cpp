/*
 * Times a piece of work by the wall clock and by the calling thread's processor time, repeating it
 * and keeping the smallest reading of each.
 */
#include "stopwatch.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace lathe::bench {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

Timing best_of(std::size_t runs, const std::function<void()>& work) {
    return best_of(runs, [] {}, work);
}

Timing best_of(std::size_t runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    // Any real reading replaces infinity; with `runs` at 0 both fields stay infinite.
    Timing best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < runs; ++i) {
        prepare();
        const double cpu_start = thread_cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
        best.wall_seconds = std::min(best.wall_seconds, wall.count());
        // Processor time that `work` spends on other threads is not included.
        best.cpu_seconds = std::min(best.cpu_seconds, thread_cpu_seconds() - cpu_start);
    }
    return best;
}

}  // namespace lathe::bench
