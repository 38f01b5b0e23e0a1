// Time of one autoregressive gap fill as the engine calls it at 44.1/48 kHz:
// order 32, 1024 samples of left and 512 of right context, for typical gaps.
#include "lathe/lsar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr lathe::LsarConfig engine_config{32, 1024, 512, 480};
constexpr std::uint64_t max_span_samples = 1536;  // the engine's latency without protection
constexpr int runs_per_gap = 2000;

// A tone over coloured noise, so the context has a shaped spectrum.
std::vector<double> music_like(std::size_t length) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> x(length);
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
        const double y = 1.6 * y1 - 0.8 * y2 + noise(rng);
        y2 = y1;
        y1 = y;
        x[t] = y + 0.3 * std::sin(2.0 * std::numbers::pi * 0.013 * static_cast<double>(t));
    }
    return x;
}

}  // namespace

int main() {
    using clock = std::chrono::steady_clock;
    auto solver = lathe::LsarSolver::with_max_span(engine_config, max_span_samples);
    std::printf("%8s %12s %12s %14s\n", "gap", "median us", "min us", "ns per sample");
    for (const std::size_t gap : {1, 8, 32, 128, 480}) {
        const std::size_t start = engine_config.left_context;
        const std::size_t end = start + gap;
        const std::vector<double> original = music_like(end + engine_config.right_context);
        std::vector<std::uint8_t> mask(start, 0);
        mask.resize(end, 1);
        mask.resize(original.size(), 0);

        std::vector<double> x = original;
        std::vector<double> micros(runs_per_gap);
        for (double& elapsed : micros) {
            std::copy(original.begin(), original.end(), x.begin());
            const auto begin = clock::now();
            if (!solver.try_fill(x, mask, start, end)) {
                std::fprintf(stderr, "fill of a %zu-sample gap failed\n", gap);
                return 1;
            }
            elapsed = std::chrono::duration<double, std::micro>(clock::now() - begin).count();
        }
        std::sort(micros.begin(), micros.end());
        const double median = micros[micros.size() / 2];
        std::printf("%8zu %12.2f %12.2f %14.1f\n", gap, median, micros.front(),
                    median * 1000.0 / static_cast<double>(gap));
    }
    return 0;
}
