// The engine's cost by host block size: Google Benchmark runs stereo blocks
// of 32 to 4,096 samples through one engine (48 kHz, protection off, the
// embedded detector) over a synthetic record with a few clicks, and reports
// the time per block and how many seconds of audio one second of processing
// handles ("realtime_x"). Small blocks pay the per-call overhead, large ones
// the repairs that fall due inside one call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "synthetic_record.h"

namespace {

using namespace lathe;

constexpr double rate_hz = 48000.0;

void engine_blocks(benchmark::State& state) {
    static const Model model = Model::embedded();
    static const bench::SyntheticRecord record =
        bench::synthesize_record({.seconds = 10.0, .rate_hz = rate_hz, .clicks_per_second = 4.0, .seed = 3});
    const auto block = static_cast<std::size_t>(state.range(0));
    Declicker engine = Declicker::new_with(model, 0, static_cast<float>(rate_hz));
    test::StereoAudio work = test::StereoAudio::silence(block);
    std::size_t at = 0;
    for (auto _ : state) {
        // The record plays in a loop, a block at a time; the engine repairs
        // a copy so that every pass sees the same input.
        if (at + block > record.frames()) at = 0;
        std::copy_n(record.left.begin() + static_cast<std::ptrdiff_t>(at), block, work.left.begin());
        std::copy_n(record.right.begin() + static_cast<std::ptrdiff_t>(at), block, work.right.begin());
        engine.process(work.left, work.right);
        benchmark::DoNotOptimize(work.left.data());
        at += block;
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * static_cast<double>(block) / rate_hz;
    state.counters["realtime_x"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}

BENCHMARK(engine_blocks)->RangeMultiplier(2)->Range(32, 4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
