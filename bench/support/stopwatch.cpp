#include "stopwatch.h"

#include <algorithm>
#include <limits>

namespace lathe::bench {

double best_seconds(std::size_t runs, const std::function<void()>& work) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace lathe::bench
