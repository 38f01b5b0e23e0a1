// What percussion protection costs: memory per engine and for the three
// engines one plug-in instance holds, the real-time factor at each
// protection level, and the slowest 256-sample block when clicks and drum
// hits come thick and fast.
//
// Each material runs twice: with the embedded detector as it is, and with
// the same detector whose logits are replaced by marks on every click and
// every drum hit, so that candidates, rhythm tests, decisions and repairs
// happen as often as the material asks, whatever the model detects.
//
// Usage: bench_protect [seconds of audio, default 20] [runs, default 5]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "marked_detector.h"
#include "stopwatch.h"
#include "synthetic_record.h"

namespace {

using lathe::Declicker;
using lathe::bench::SyntheticRecord;

constexpr double rate_hz = 48000.0;
constexpr std::size_t block_samples = 256;
constexpr double block_budget_s = block_samples / rate_hz;
constexpr std::array<std::uint8_t, 3> levels = {0, 1, 2};
constexpr double mib = 1024.0 * 1024.0;
constexpr std::size_t hit_samples = 1440;  // 30 ms

struct Material {
    const char* name;
    SyntheticRecord record;
    std::vector<std::size_t> hit_starts;
};

// Drum-like hits on both channels: 30 ms of decaying noise every `period_s`.
std::vector<std::size_t> add_drums(SyntheticRecord& record, double period_s, double gain) {
    std::minstd_rand noise(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto period = static_cast<std::size_t>(period_s * rate_hz);
    std::vector<std::size_t> starts;
    for (std::size_t pos = period / 2; pos + hit_samples < record.left.size(); pos += period) {
        for (std::size_t i = 0; i < hit_samples; ++i) {
            const float v = static_cast<float>(gain * std::exp(-static_cast<double>(i) / 240.0)) * unit(noise);
            record.left[pos + i] += v;
            record.right[pos + i] += 0.8f * v;
        }
        starts.push_back(pos);
    }
    return starts;
}

Material material(const char* name, double seconds, double clicks_per_second, double drum_period_s) {
    Material m{name, lathe::bench::synthesize_record({seconds, rate_hz, clicks_per_second, 5}), {}};
    m.hit_starts = add_drums(m.record, drum_period_s, 0.4);
    return m;
}

// Runs the record through the engine in blocks; returns the seconds of each block.
std::vector<double> block_times(Declicker& engine, const SyntheticRecord& record) {
    std::vector<float> left = record.left;
    std::vector<float> right = record.right;
    std::vector<double> times;
    times.reserve(left.size() / block_samples + 1);
    for (std::size_t i = 0; i < left.size(); i += block_samples) {
        const std::size_t n = std::min(block_samples, left.size() - i);
        const double start = lathe::bench::thread_cpu_seconds();
        engine.process(std::span(left).subspan(i, n), std::span(right).subspan(i, n));
        times.push_back(lathe::bench::thread_cpu_seconds() - start);
    }
    return times;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void report_memory(const lathe::Model& model) {
    std::printf("memory at 48 kHz\n");
    double total = 0.0;
    for (std::uint8_t level : levels) {
        const Declicker engine = Declicker::new_with(model, level, static_cast<float>(rate_hz));
        const double bytes = static_cast<double>(engine.memory_bytes());
        total += bytes;
        std::printf("  level %d: %7.2f MiB (latency %llu samples)\n", level, bytes / mib,
                    static_cast<unsigned long long>(engine.latency()));
    }
    std::printf("  three engines of one plug-in instance: %.2f MiB\n", total / mib);
}

struct LevelTimes {
    std::vector<double> fastest_blocks;  // per block, the fastest over the runs
    double fastest_run = INFINITY;
};

// Runs the record `runs` times at every level, the levels taking turns so
// that a busy spell on the machine falls on all of them alike. The
// real-time factor comes from the fastest whole run; each block's cost is
// its fastest time over the runs, which keeps interruptions out of the
// worst-block figure.
void report_speed(const lathe::Model& model, const Material& m, bool marked, std::size_t runs) {
    const SyntheticRecord& record = m.record;
    const double audio_s = static_cast<double>(record.left.size()) / rate_hz;
    std::printf("%s, %s: %.1f s, %zu clicks, %zu drum hits, best of %zu runs\n", m.name,
                marked ? "marked transients" : "embedded detector", audio_s, record.click_starts.size(),
                m.hit_starts.size(), runs);
    std::vector<Declicker> engines;
    for (std::uint8_t level : levels) {
        std::unique_ptr<lathe::ScoreSource> source;
        if (marked) {
            std::vector<std::size_t> starts = m.record.click_starts;
            starts.insert(starts.end(), m.hit_starts.begin(), m.hit_starts.end());
            source = std::make_unique<lathe::bench::MarkedDetector>(
                model, lathe::bench::mark_events(starts, 1, record.left.size(), 1));
        } else {
            source = std::make_unique<lathe::Detector>(model);
        }
        engines.push_back(Declicker::build(model, std::move(source), level, static_cast<float>(rate_hz)));
    }
    std::vector<LevelTimes> results(engines.size());
    for (std::size_t r = 0; r < runs; ++r) {
        for (std::size_t e = 0; e < engines.size(); ++e) {
            engines[e].reset();
            const std::vector<double> times = block_times(engines[e], record);
            LevelTimes& t = results[e];
            t.fastest_run = std::min(t.fastest_run, std::accumulate(times.begin(), times.end(), 0.0));
            if (t.fastest_blocks.empty()) t.fastest_blocks = times;
            for (std::size_t i = 0; i < times.size(); ++i) {
                t.fastest_blocks[i] = std::min(t.fastest_blocks[i], times[i]);
            }
        }
    }
    std::printf("  level  real-time factor  vs level 0  worst block  99.9%% block  of budget  regions\n");
    const double level0 = audio_s / results[0].fastest_run;
    for (std::size_t e = 0; e < engines.size(); ++e) {
        const double factor = audio_s / results[e].fastest_run;
        const std::vector<double>& blocks = results[e].fastest_blocks;
        const double worst = *std::max_element(blocks.begin(), blocks.end());
        std::printf("  %5d  %16.1f  %9.1f%%  %8.3f ms  %9.3f ms  %8.1f%%  %7llu\n", levels[e], factor,
                    100.0 * factor / level0, worst * 1e3, percentile(blocks, 0.999) * 1e3,
                    100.0 * worst / block_budget_s, static_cast<unsigned long long>(engines[e].regions()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const long runs = argc > 2 ? std::atol(argv[2]) : 5;
    if (!(seconds > 0.0) || runs < 1) {
        std::fprintf(stderr, "usage: bench_protect [seconds > 0] [runs >= 1]\n");
        return 2;
    }
    const lathe::Model model = lathe::Model::embedded();
    report_memory(model);
    std::printf("block of %zu samples, budget %.2f ms\n", block_samples, block_budget_s * 1e3);
    const Material materials[] = {
        // A drum on every beat at 120 bpm and an ordinary record's clicks.
        material("music", seconds, 2.0, 0.5),
        // Sixteenth notes at 120 bpm and a badly worn record.
        material("dense clicks and percussion", seconds, 40.0, 0.125),
    };
    for (const Material& m : materials) {
        for (bool marked : {false, true}) report_speed(model, m, marked, static_cast<std::size_t>(runs));
    }
    return 0;
}
