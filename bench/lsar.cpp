// Time of one autoregressive gap fill as the engine calls it at 44.1/48 kHz:
// order 32, 1024 samples of left and 512 of right context, for typical gaps
// in clean synthetic music. The error column is the filled samples' RMS
// distance from the samples they replace, relative to the signal's RMS.
#include "lathe/lsar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "synthetic_record.h"

namespace {

constexpr lathe::LsarConfig engine_config{32, 1024, 512, 480};
constexpr std::uint64_t max_span_samples = 1536;  // the engine's latency without protection
constexpr int runs_per_gap = 2000;

}  // namespace

int main() {
    using clock = std::chrono::steady_clock;
    const lathe::bench::SyntheticRecord record = lathe::bench::synthesize_record({.seconds = 1.0});
    // A stretch from the middle of the record, past any fade-in.
    const std::size_t excerpt_start = record.left.size() / 2;
    auto solver = lathe::LsarSolver::with_max_span(engine_config, max_span_samples);
    std::printf("%8s %12s %12s %14s %12s\n", "gap", "median us", "min us", "ns per sample",
                "rel. error");
    for (const std::size_t gap : {1, 8, 32, 128, 480}) {
        const std::size_t start = engine_config.left_context;
        const std::size_t end = start + gap;
        const auto excerpt = record.left.begin() + static_cast<std::ptrdiff_t>(excerpt_start);
        const std::vector<double> original(
            excerpt, excerpt + static_cast<std::ptrdiff_t>(end + engine_config.right_context));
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
        double error_energy = 0.0, signal_energy = 0.0;
        for (std::size_t q = start; q < end; ++q) {
            error_energy += (x[q] - original[q]) * (x[q] - original[q]);
            signal_energy += original[q] * original[q];
        }
        std::printf("%8zu %12.2f %12.2f %14.1f %12.4f\n", gap, median, micros.front(),
                    median * 1000.0 / static_cast<double>(gap),
                    std::sqrt(error_energy / signal_energy));
    }
    return 0;
}
