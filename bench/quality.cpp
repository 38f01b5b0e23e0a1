// Click-repair quality of the whole engine against the clean original, side
// by side with ffmpeg's adeclick filter at its defaults, both scored the same
// way (quality_score.h) from one run.
//
// Material that neither system was tuned on: excerpts of the held-out music
// (tools/train/data/<rate>/heldout/music, made by tools/train/prepare_data.py)
// at 44.1 and 48 kHz, once clean and once with synthetic impulses, ringing
// clicks and pops (quality_defects.h, its own seeds), and drum patterns built
// from the held-out drum kits (heldout/hits). The engine runs at the threshold
// of sensitivity 50 (the model's base threshold) at each protection level.
//
// Per click: the squared error over the click +- 48 samples before and after
// repair; found when it falls to a quarter or less, worse when it grows; a
// bin's change is its total error after against before. On clean music and on
// drums every run of changed samples is a false alarm (adeclick rewrites
// every sample slightly, so for it only changes beyond 30 % of the local RMS
// count). The real-time factor is audio time over processing time (for
// adeclick, the whole ffmpeg run with its file reading and writing).
//
//   bench_quality [--data DIR] [--seconds S] [--seed N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// The benchmark programs link no formatting library: fmt in header-only mode.
#define FMT_HEADER_ONLY
#include <fmt/core.h>

#include "drum_patterns.h"
#include "engine_run.h"
#include "figures.h"
#include "lathe/engine.h"
#include "lathe/model.h"
#include "quality_audio.h"
#include "quality_defects.h"
#include "quality_score.h"

namespace {

using namespace lathe;
using namespace lathe::bench;
namespace fs = std::filesystem;

constexpr double skip_seconds = 20.0;
constexpr double edge_fade_seconds = 0.010;
constexpr double drum_seconds = 30.0;
constexpr std::size_t patterns_per_kit = 2;
constexpr int rates_hz[] = {44100, 48000};
constexpr std::size_t engine_levels = 3;

struct Options {
    fs::path data = fs::path(__FILE__).parent_path() / ".." / "tools" / "train" / "data";
    double seconds = 45.0;
    std::uint64_t seed = 7;
};

struct Track {
    std::string name;
    StereoAudio clean;
    StereoAudio defective;
    std::vector<Click> clicks;
};

struct Material {
    std::vector<Track> tracks;
    std::vector<StereoAudio> drums;
    std::size_t kits = 0;
};

// What one system did over one rate's material.
struct Tally {
    ClickTally clicks;
    CleanTally music;
    CleanTally drums;
    double audio_seconds = 0.0;
    double processing_seconds = 0.0;
};

struct System {
    std::string name;
    std::optional<std::uint8_t> level;  // the engine's protection level; none for the peer
    Tally tally[std::size(rates_hz)];
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<StereoAudio> run_adeclick(const StereoAudio& in, int rate_hz, const fs::path& scratch) {
    const fs::path input = scratch / "in.wav";
    const fs::path output = scratch / "out.wav";
    if (!write_float_wav(input, in, rate_hz)) return std::nullopt;
    const std::string command = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -i '{}' -af adeclick -c:a pcm_f32le '{}'", input.string(),
        output.string());
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return read_frames(output, in.frames());
}

Material load_material(const Options& options, int rate_hz) {
    const fs::path heldout = options.data / std::to_string(rate_hz) / "heldout";
    const std::vector<fs::path> files = wav_files(heldout / "music");
    const std::size_t fade_samples = seconds_to_samples(edge_fade_seconds, rate_hz);
    Material material;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<StereoAudio> clean = read_excerpt(files[i], skip_seconds, options.seconds);
        if (!clean || clean->frames() == 0) {
            std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
            continue;
        }
        for (std::size_t c = 0; c < 2; ++c) fade(clean->channel(c), fade_samples, fade_samples);
        Track track{files[i].stem().string(), *clean, *clean, {}};
        track.clicks = add_clicks(track.defective, {.rate_hz = static_cast<double>(rate_hz),
                                                    .clicks_per_second = 2.0,
                                                    .seed = options.seed * 1000 + i});
        material.tracks.push_back(std::move(track));
    }
    const std::vector<DrumKit> kits = load_drum_kits(heldout / "hits", rate_hz);
    material.kits = kits.size();
    for (std::size_t k = 0; k < kits.size(); ++k) {
        for (std::size_t p = 0; p < patterns_per_kit; ++p) {
            material.drums.push_back(drum_pattern(kits[k], {.rate_hz = static_cast<double>(rate_hz),
                                                            .seconds = drum_seconds,
                                                            .seed = options.seed * 1000 + k * 10 + p}));
        }
    }
    return material;
}

// Runs one system over one rate's material; false when the peer fails.
bool run_system(const Model& model, System& system, std::size_t r, const Material& material,
                const fs::path& scratch) {
    const int rate_hz = rates_hz[r];
    std::optional<Declicker> engine;
    if (system.level) {
        engine.emplace(Declicker::new_with(model, *system.level, static_cast<float>(rate_hz)));
        engine->set_threshold(model.post.threshold);
    }
    Tally& t = system.tally[r];
    auto run = [&](const StereoAudio& in) -> std::optional<StereoAudio> {
        const auto start = std::chrono::steady_clock::now();
        std::optional<StereoAudio> out =
            engine ? std::optional(run_aligned(*engine, in)) : run_adeclick(in, rate_hz, scratch);
        t.processing_seconds += seconds_since(start);
        t.audio_seconds += static_cast<double>(in.frames()) / rate_hz;
        if (!out) std::fprintf(stderr, "%s failed\n", system.name.c_str());
        return out;
    };
    const ChangeRule rule = engine ? ChangeRule::any : ChangeRule::beyond_local_rms;
    for (const Track& track : material.tracks) {
        const std::optional<StereoAudio> repaired = run(track.defective);
        const std::optional<StereoAudio> clean = run(track.clean);
        if (!repaired || !clean) return false;
        t.clicks.add(track.clean, track.defective, *repaired, track.clicks, rate_hz);
        t.music.add(track.clean, *clean, rule, rate_hz);
    }
    for (const StereoAudio& drums : material.drums) {
        const std::optional<StereoAudio> out = run(drums);
        if (!out) return false;
        t.drums.add(drums, *out, rule, rate_hz);
    }
    return true;
}

std::string bin_cells(const ClickBin& bin) {
    return fmt::format("{:>6.1f}% {:>6.1f}% {:>7.1f} dB", bin.found_percent(), bin.worse_percent(),
                       bin.change_db());
}

void print_clicks(const System& engine, const System& peer, std::size_t r) {
    static const char* width_labels[width_bins] = {"1", "4-23", "24-239"};
    static const char* level_labels[level_bins] = {"< -10 dB", "-10..0 dB", ">= 0 dB"};
    const ClickTally& e = engine.tally[r].clicks;
    const ClickTally& p = peer.tally[r].clicks;
    fmt::print("\n{} Hz clicks, {} against {}\n", rates_hz[r], engine.name, peer.name);
    fmt::print("{:<8} {:<10} {:>6} | {:^29} | {:^29}\n", "width", "level", "clicks", "engine", "adeclick");
    fmt::print("{:<8} {:<10} {:>6} | {:>7} {:>7} {:>10}    | {:>7} {:>7} {:>10}\n", "", "", "", "found",
               "worse", "change", "found", "worse", "change");
    auto row = [](const std::string& width, const std::string& level, const ClickBin& a, const ClickBin& b) {
        fmt::print("{:<8} {:<10} {:>6} | {}    | {}\n", width, level, a.clicks, bin_cells(a), bin_cells(b));
    };
    for (std::size_t w = 0; w < width_bins; ++w) {
        for (std::size_t l = 0; l < level_bins; ++l) row(width_labels[w], level_labels[l], e.bins[w][l], p.bins[w][l]);
    }
    row("all", ">= -20 dB", e.loud, p.loud);
    row("all", "all", e.all, p.all);

    static const char* loudness_labels[loudness_bins] = {"< -45 dBFS", "-45..-30 dBFS", "-30..-18 dBFS",
                                                         ">= -18 dBFS"};
    fmt::print("\n{} Hz clicks by the music's own loudness around them (clean RMS over +-10 ms)\n", rates_hz[r]);
    fmt::print("{:<19} {:>6} | {:^29} | {:^29}\n", "background", "clicks", "engine", "adeclick");
    for (std::size_t b = 0; b < loudness_bins; ++b) {
        fmt::print("{:<19} {:>6} | {}    | {}\n", loudness_labels[b], e.loudness[b].clicks,
                   bin_cells(e.loudness[b]), bin_cells(p.loudness[b]));
    }
}

void print_systems(const std::vector<System>& systems, std::size_t r) {
    fmt::print("\n{} Hz, every system\n{:<24} | {:>10} {:>10} | {:>9} {:>10} | {:>9} {:>10} {:>7} | {:>6}\n",
               rates_hz[r], "system", "found>=-20", "change", "music FA", "touched", "drums FA", "touched",
               "alarms", "speed");
    fmt::print("{:<24} | {:>10} {:>10} | {:>9} {:>10} | {:>9} {:>10} {:>7} | {:>6}\n", "", "", "all clicks",
               "per min", "", "per min", "", "", "x real");
    for (const System& s : systems) {
        const Tally& t = s.tally[r];
        fmt::print("{:<24} | {:>9.1f}% {:>7.1f} dB | {:>9.2f} {:>9.4f}% | {:>9.2f} {:>9.4f}% {:>7} | {:>5.0f}x\n",
                   s.name, t.clicks.loud.found_percent(), t.clicks.all.change_db(), t.music.alarms_per_minute(),
                   t.music.touched_percent(), t.drums.alarms_per_minute(), t.drums.touched_percent(),
                   t.drums.alarms, t.audio_seconds / std::max(t.processing_seconds, 1e-9));
    }
}

// The information document's figures at one rate: the engine at its default
// protection (extended) and adeclick at its defaults, on all clicks.
void print_figures(const System& engine, const System& peer, std::size_t tracks, std::size_t r) {
    const std::string rate = fmt::format("quality.{}.", rates_hz[r]);
    print_figure(rate + "tracks", static_cast<double>(tracks));
    print_figure(rate + "clicks", static_cast<double>(engine.tally[r].clicks.all.clicks));
    for (const auto& [name, system] : {std::pair{"engine", &engine}, std::pair{"adeclick", &peer}}) {
        const Tally& t = system->tally[r];
        const std::string key = rate + name + ".";
        print_figure(key + "found_percent", t.clicks.all.found_percent());
        print_figure(key + "false_alarms_per_minute", t.music.alarms_per_minute());
        print_figure(key + "touched_percent", t.music.touched_percent());
        for (std::size_t b = 0; b < loudness_bins; ++b) {
            const std::string bin = fmt::format("{}loudness{}.", key, b);
            print_figure(bin + "clicks", static_cast<double>(t.clicks.loudness[b].clicks));
            print_figure(bin + "found_percent", t.clicks.loudness[b].found_percent());
        }
    }
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--data") options.data = argv[i + 1];
        else if (flag == "--seconds") options.seconds = std::atof(argv[i + 1]);
        else if (flag == "--seed") options.seed = std::strtoull(argv[i + 1], nullptr, 10);
        else return std::nullopt;
    }
    if (argc % 2 == 0 || options.seconds <= 0.0) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench_quality [--data DIR] [--seconds S] [--seed N]\n");
        return 2;
    }
    const Model model = Model::embedded();
    const fs::path scratch = fs::temp_directory_path() / fmt::format("lathe-quality-{}", getpid());
    fs::create_directories(scratch);
    std::vector<System> systems = {{"engine, protection off", 0, {}},
                                   {"engine, standard", 1, {}},
                                   {"engine, extended", 2, {}},
                                   {"adeclick (defaults)", std::nullopt, {}}};
    fmt::print("bench_quality on {}: engine at sensitivity 50 (threshold {}), seed {}\n", processor_model(),
               model.post.threshold, options->seed);
    bool ran[std::size(rates_hz)] = {};
    std::size_t tracks[std::size(rates_hz)] = {};
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        const Material material = load_material(*options, rates_hz[r]);
        if (material.tracks.empty() || material.drums.empty()) {
            std::fprintf(stderr, "no held-out music or drum kits in %s/%d/heldout: run tools/train/prepare_data.py\n",
                         options->data.c_str(), rates_hz[r]);
            continue;
        }
        for (System& system : systems) {
            if (!run_system(model, system, r, material, scratch)) return 1;
        }
        ran[r] = true;
        tracks[r] = material.tracks.size();
        fmt::print("{} Hz: {} held-out excerpts of up to {:.0f} s with {} clicks; {} drum patterns of {:.0f} s "
                   "from {} held-out kits\n",
                   rates_hz[r], material.tracks.size(), options->seconds, systems.front().tally[r].clicks.all.clicks,
                   material.drums.size(), drum_seconds, material.kits);
    }
    fs::remove_all(scratch);
    if (std::none_of(std::begin(ran), std::end(ran), [](bool b) { return b; })) return 1;
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        if (!ran[r]) continue;
        print_clicks(systems.front(), systems.back(), r);
        print_systems(systems, r);
    }
    const auto by_default = std::find_if(systems.begin(), systems.end(), [](const System& s) { return s.level == 2; });
    fmt::print("\n");
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        if (ran[r]) print_figures(*by_default, systems.back(), tracks[r], r);
    }
    return 0;
}
