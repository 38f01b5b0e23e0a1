// The whole engine at protection level 0: real-time factor at 44.1, 48 and
// 96 kHz stereo on one core, by the wall clock and by the thread's own
// processor clock, on clean music and on music with dense clicks,
// the worst single 256-sample block, and the memory one engine holds per
// rate and level.
//
// Music: the first packaged .ogg soundtrack found (Debian game music), else
// the synthetic record. The same samples serve every rate: throughput depends
// on the sample count, not on the pitch. With dense clicks the engine runs
// twice: with the embedded detector's own logits, and with an oracle that
// runs the detector but marks every added click in its place, so that the
// repair path runs at the full click density whatever the detector finds.
//
// `--model DIR` measures a trainer's exported model (weights.json and
// weights.bin in DIR) in place of the embedded one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "figures.h"
#include "marked_detector.h"
#include "model_folder.h"
#include "quality_audio.h"
#include "stopwatch.h"
#include "synthetic_record.h"

namespace {

using namespace lathe;
using test::StereoAudio;

constexpr double audio_seconds = 20.0;
constexpr std::size_t runs = 3;
constexpr std::size_t block_samples = 256;
constexpr double dense_clicks_per_second = 40.0;

std::optional<std::filesystem::path> find_music() {
    const char* folders[] = {"/usr/share/games/wesnoth/1.16/data/core/music",
                             "/usr/share/planetblupi/music"};
    for (const char* folder : folders) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".ogg") files.push_back(entry.path());
        }
        if (!files.empty()) return *std::min_element(files.begin(), files.end());
    }
    return std::nullopt;
}

struct EngineTiming {
    double realtime_factor;
    // On the thread's own processor clock: what one core can do, whatever
    // else the machine runs at the same time.
    double cpu_realtime_factor;
    double worst_block_ms;
    std::uint64_t regions;
    std::uint64_t repaired;
};

// Best of `runs` passes over the whole signal in 256-sample blocks. The worst
// block is the slowest block position after taking, per position, its fastest
// pass: the cost of the audio there, not of another program taking the core.
EngineTiming time_engine(Declicker& engine, const StereoAudio& input, double rate) {
    using clock = std::chrono::steady_clock;
    const std::size_t blocks = (input.frames() + block_samples - 1) / block_samples;
    std::vector<double> block_ms(blocks, 1e300);
    StereoAudio work;
    const bench::Timing best = bench::best_of(
        runs,
        [&] {
            engine.reset();
            work = input;
        },
        [&] {
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t i = b * block_samples;
                const std::size_t n = std::min(block_samples, work.frames() - i);
                const auto block_start = clock::now();
                engine.process(std::span(work.left).subspan(i, n), std::span(work.right).subspan(i, n));
                const std::chrono::duration<double, std::milli> elapsed = clock::now() - block_start;
                block_ms[b] = std::min(block_ms[b], elapsed.count());
            }
        });
    const double audio = static_cast<double>(input.frames()) / rate;
    return {bench::realtime_factor(audio, best.wall_seconds), bench::realtime_factor(audio, best.cpu_seconds),
            *std::max_element(block_ms.begin(), block_ms.end()), engine.regions(), engine.repaired()};
}

void print_row(const char* rate, const char* material, const char* source, const EngineTiming& t) {
    std::printf("%-9s %-13s %-10s %9.1fx %9.1fx %12.3f %9llu %10llu\n", rate, material, source,
                t.realtime_factor, t.cpu_realtime_factor, t.worst_block_ms, static_cast<unsigned long long>(t.regions),
                static_cast<unsigned long long>(t.repaired));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1 && !(argc == 3 && std::string_view(argv[1]) == "--model")) {
        std::fputs("usage: bench_engine [--model DIR]\n", stderr);
        return 2;
    }
    const std::optional<Model> model = argc == 3 ? bench::load_model(argv[2]) : Model::embedded();
    if (!model) return 1;
    const char* source = argc == 3 ? "candidate" : "embedded";
    const auto music_path = find_music();
    std::printf("Engine at protection level 0 on %s, one core, %.0f s stereo per run, best of %zu runs,\n"
                "blocks of %zu samples; dense clicks: %.0f per second.\n",
                bench::processor_model().c_str(), audio_seconds, runs, block_samples, dense_clicks_per_second);
    std::printf("Music: %s\n\n", music_path ? music_path->c_str() : "synthetic record (no packaged music found)");
    std::printf("%-9s %-13s %-10s %10s %10s %12s %9s %10s\n", "rate", "material", "detector", "realtime",
                "cpu time", "worst blk ms", "regions", "repaired");

    double clean_48k = 0;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        const auto length = static_cast<std::size_t>(audio_seconds * rate);
        std::optional<StereoAudio> clean = music_path ? bench::read_looped(*music_path, length) : std::nullopt;
        if (!clean) clean = bench::synthesize_record({.seconds = audio_seconds, .rate_hz = rate});
        StereoAudio clicked = *clean;
        const std::vector<std::size_t> starts = bench::add_dense_clicks(clicked, rate, dense_clicks_per_second, 7);
        const std::string rate_name = std::to_string(rate / 1000.0).substr(0, 4) + " kHz";

        Declicker engine = Declicker::new_with(*model, 0, rate);
        const EngineTiming clean_timing = time_engine(engine, *clean, rate);
        print_row(rate_name.c_str(), "clean", source, clean_timing);
        if (rate == 48000.0f) clean_48k = clean_timing.cpu_realtime_factor;
        print_row(rate_name.c_str(), "dense clicks", source, time_engine(engine, clicked, rate));
        constexpr std::size_t click_width_max = 13;
        Declicker oracle = Declicker::build(
            *model,
            std::make_unique<bench::MarkedDetector>(
                *model, bench::mark_events(starts, click_width_max, length, engine::rate_factor(rate))),
            0, rate);
        print_row(rate_name.c_str(), "dense clicks", "oracle", time_engine(oracle, clicked, rate));
    }
    std::printf("\nBudget of one 256-sample block at 48 kHz: %.2f ms (goal: worst block under a quarter, "
                "%.2f ms).\n\n", 256.0 / 48.0, 256.0 / 48.0 / 4.0);

    std::printf("Memory per engine (MB = 10^6 bytes)\n%-9s %10s %10s %10s\n", "rate", "off", "standard",
                "extended");
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        std::printf("%-9.1f", rate / 1000.0);
        for (const std::uint8_t level : {0, 1, 2}) {
            const Declicker engine = Declicker::new_with(*model, level, rate);
            std::printf(" %10.2f", static_cast<double>(engine.memory_bytes()) / 1e6);
        }
        std::printf("\n");
    }
    std::printf("\n");
    bench::print_figure("engine.48000.clean.realtime_factor", clean_48k);
    return 0;
}
