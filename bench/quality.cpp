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
// A third column shows what the engine's repair can do at best: the engine
// told each defect's exact span (where the defect exceeds a tenth of its
// peak), unpadded, instead of what its detector finds.
//
// Three more records, untimed. Crackle: the same excerpts with light surface
// crackle (quality_defects.h), each grain scored like a click, the whole
// record's error against the clean music before and after, and the regions
// as runs of changed samples: the longest, and how many reach more than 32
// samples past every grain (a fill over music with nothing to repair is an
// audible dropout). Grooves: steady kick, snare and hi-hat patterns from the
// held-out kits (grooves.h), regions per minute and the share of hits a
// region touches, per protection level. Ticks: the excerpts with a tick on
// every beat and random clicks (beat_ticks.h), the share of ticks touched and
// of clicks found per level, the clicks also against level off.
//
//   bench_quality [--data DIR] [--seconds S] [--seed N]
#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// The benchmark programs link no formatting library: fmt in header-only mode.
#define FMT_HEADER_ONLY
#include <fmt/core.h>

#include "beat_ticks.h"
#include "drum_patterns.h"
#include "engine_run.h"
#include "figures.h"
#include "grooves.h"
#include "lathe/engine.h"
#include "lathe/model.h"
#include "marked_detector.h"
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
constexpr double groove_seconds = 30.0;
constexpr std::size_t grooves_per_kit = 4;
constexpr int rates_hz[] = {44100, 48000};
// Where a defect counts for its exact span, against its peak deviation.
constexpr double exact_span_share = 0.1;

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
    std::vector<Track> crackle;
    std::vector<TickRecord> ticks;
    std::vector<Groove> grooves;
};

// Seeds of the later records, apart from those of the clicks and drums.
enum class Record : std::uint64_t { crackle = 1, ticks, grooves };
std::uint64_t record_seed(std::uint64_t seed, Record record, std::size_t index) {
    return (seed << 32) + (static_cast<std::uint64_t>(record) << 24) + index;
}

// What one system did over one rate's material.
struct Tally {
    ClickTally clicks;
    CleanTally music;
    CleanTally drums;
    double audio_seconds = 0.0;
    double processing_seconds = 0.0;
    ClickTally grains;
    RecordError crackle_error;
    RegionTally crackle_regions;
    TransientTally ticks;
    ClickTally tick_clicks;
    TransientTally groove_hits;
    std::uint64_t groove_regions = 0;
    double groove_minutes = 0.0;
};

// What one rate's material held, for the tables' headings.
struct MaterialSummary {
    std::size_t tracks = 0;
    std::size_t grooves = 0;
    std::size_t groove_kits = 0;
    double min_tick_bpm = 0.0;
    double max_tick_bpm = 0.0;
};

struct System {
    enum class Kind { engine, exact_spans, adeclick };
    std::string name;
    Kind kind;
    std::uint8_t level;  // the engine's protection level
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
        for (std::size_t p = 0; p < grooves_per_kit; ++p) {
            material.grooves.push_back(
                groove(kits[k], {.rate_hz = static_cast<double>(rate_hz),
                                 .seconds = groove_seconds,
                                 .seed = record_seed(options.seed, Record::grooves, k * grooves_per_kit + p)}));
        }
    }
    for (std::size_t i = 0; i < material.tracks.size(); ++i) {
        Track crackled = material.tracks[i];
        crackled.defective = crackled.clean;
        crackled.clicks = add_crackle(crackled.defective, {.rate_hz = static_cast<double>(rate_hz),
                                                            .seed = record_seed(options.seed, Record::crackle, i)});
        material.crackle.push_back(std::move(crackled));
        material.ticks.push_back(tick_record(material.tracks[i].clean,
                                             {.rate_hz = static_cast<double>(rate_hz),
                                              .seed = record_seed(options.seed, Record::ticks, i)}));
    }
    return material;
}

MaterialSummary summarise(const Material& material) {
    MaterialSummary s{material.tracks.size(), material.grooves.size(), material.kits, 0.0, 0.0};
    if (!material.ticks.empty()) {
        const auto [slowest, fastest] = std::ranges::minmax_element(material.ticks, {}, &TickRecord::bpm);
        s.min_tick_bpm = slowest->bpm;
        s.max_tick_bpm = fastest->bpm;
    }
    return s;
}

// One flag per sample and channel over the exact span of every click.
std::array<std::vector<std::uint8_t>, 2> exact_spans(const Track& track) {
    std::array<std::vector<std::uint8_t>, 2> marks{std::vector<std::uint8_t>(track.clean.frames(), 0),
                                                   std::vector<std::uint8_t>(track.clean.frames(), 0)};
    for (const Click& click : track.clicks) {
        const std::vector<float>& clean = track.clean.channel(click.channel);
        const std::vector<float>& defective = track.defective.channel(click.channel);
        auto deviation = [&](std::size_t i) { return std::fabs(static_cast<double>(defective[i]) - clean[i]); };
        const double limit = exact_span_share * deviation(click.peak);
        std::optional<std::size_t> first, last;
        for (std::size_t i = click.start; i < click.end; ++i) {
            if (deviation(i) < limit) continue;
            if (!first) first = i;
            last = i;
        }
        for (std::size_t i = first.value_or(0); first && i <= *last; ++i) marks[click.channel][i] = 1;
    }
    return marks;
}

// The engine told the exact spans: no padding, no merging, no contrast gate.
Declicker exact_span_engine(const Model& model, const Track& track, int rate_hz) {
    Model exact = model;
    exact.post.pre = exact.post.post = exact.post.merge = 0;
    exact.post.min_contrast = 0.0f;
    auto [left, right] = exact_spans(track);
    Declicker engine = Declicker::build(
        exact, std::make_unique<MarkedDetector>(exact, std::move(left), std::move(right)), 0,
        static_cast<float>(rate_hz));
    engine.set_threshold(exact.post.threshold);
    return engine;
}

// The engine with its detector at a protection level, at the threshold of sensitivity 50.
Declicker level_engine(const Model& model, std::uint8_t level, int rate_hz) {
    Declicker engine = Declicker::new_with(model, level, static_cast<float>(rate_hz));
    engine.set_threshold(model.post.threshold);
    return engine;
}

// Runs one system over the crackle, groove and tick records (the last two
// only the engine at its protection level), untimed; false when the peer fails.
bool run_records(const Model& model, System& system, std::size_t r, const Material& material,
                 const fs::path& scratch) {
    const int rate_hz = rates_hz[r];
    Tally& t = system.tally[r];
    const ChangeRule rule = system.kind == System::Kind::adeclick ? ChangeRule::beyond_local_rms : ChangeRule::any;
    for (const Track& track : material.crackle) {
        std::optional<StereoAudio> repaired;
        if (system.kind == System::Kind::adeclick) {
            repaired = run_adeclick(track.defective, rate_hz, scratch);
        } else {
            Declicker engine = system.kind == System::Kind::exact_spans ? exact_span_engine(model, track, rate_hz)
                                                                         : level_engine(model, system.level, rate_hz);
            repaired = run_aligned(engine, track.defective);
        }
        if (!repaired) {
            std::fprintf(stderr, "%s failed\n", system.name.c_str());
            return false;
        }
        t.grains.add(track.clean, track.defective, *repaired, track.clicks, rate_hz);
        t.crackle_error.add(track.clean, track.defective, *repaired);
        t.crackle_regions.add(track.defective, *repaired, track.clicks, rule, rate_hz);
    }
    if (system.kind != System::Kind::engine) return true;
    Declicker engine = level_engine(model, system.level, rate_hz);
    for (const TickRecord& record : material.ticks) {
        const StereoAudio out = run_aligned(engine, record.audio);
        t.ticks.add(record.audio, out, record.ticks, rule, rate_hz);
        t.tick_clicks.add(record.ticked, record.audio, out, record.clicks, rate_hz);
    }
    for (const Groove& g : material.grooves) {
        const StereoAudio out = run_aligned(engine, g.audio);
        t.groove_hits.add(g.audio, out, g.hits, rule, rate_hz);
        t.groove_regions += engine.regions();
        t.groove_minutes += static_cast<double>(g.audio.frames()) / rate_hz / 60.0;
    }
    return true;
}

// Runs one system over one rate's material; false when the peer fails.
bool run_system(const Model& model, System& system, std::size_t r, const Material& material,
                const fs::path& scratch) {
    const int rate_hz = rates_hz[r];
    std::optional<Declicker> engine;
    if (system.kind == System::Kind::engine) engine.emplace(level_engine(model, system.level, rate_hz));
    Tally& t = system.tally[r];
    auto run = [&](Declicker* d, const StereoAudio& in) -> std::optional<StereoAudio> {
        const auto start = std::chrono::steady_clock::now();
        std::optional<StereoAudio> out = d ? std::optional(run_aligned(*d, in)) : run_adeclick(in, rate_hz, scratch);
        t.processing_seconds += seconds_since(start);
        t.audio_seconds += static_cast<double>(in.frames()) / rate_hz;
        if (!out) std::fprintf(stderr, "%s failed\n", system.name.c_str());
        return out;
    };
    if (system.kind == System::Kind::exact_spans) {
        for (const Track& track : material.tracks) {
            Declicker exact = exact_span_engine(model, track, rate_hz);
            t.clicks.add(track.clean, track.defective, *run(&exact, track.defective), track.clicks, rate_hz);
        }
        return run_records(model, system, r, material, scratch);
    }
    Declicker* d = engine ? &*engine : nullptr;
    const ChangeRule rule = engine ? ChangeRule::any : ChangeRule::beyond_local_rms;
    for (const Track& track : material.tracks) {
        const std::optional<StereoAudio> repaired = run(d, track.defective);
        const std::optional<StereoAudio> clean = run(d, track.clean);
        if (!repaired || !clean) return false;
        t.clicks.add(track.clean, track.defective, *repaired, track.clicks, rate_hz);
        t.music.add(track.clean, *clean, rule, rate_hz);
    }
    for (const StereoAudio& drums : material.drums) {
        const std::optional<StereoAudio> out = run(d, drums);
        if (!out) return false;
        t.drums.add(drums, *out, rule, rate_hz);
    }
    return run_records(model, system, r, material, scratch);
}

std::string bin_cells(const ClickBin& bin) {
    return fmt::format("{:>6.1f}% {:>6.1f}% {:>7.1f} dB", bin.found_percent(), bin.worse_percent(),
                       bin.change_db());
}

void print_clicks(const System& engine, const System& peer, const System& exact, std::size_t r) {
    static const char* width_labels[width_bins] = {"1", "4-23", "24-239"};
    static const char* level_labels[level_bins] = {"< -10 dB", "-10..0 dB", ">= 0 dB"};
    const ClickTally* tallies[] = {&engine.tally[r].clicks, &peer.tally[r].clicks, &exact.tally[r].clicks};
    fmt::print("\n{} Hz clicks, {} against {}; the engine's repair told the exact spans\n", rates_hz[r],
               engine.name, peer.name);
    fmt::print("{:<19} {:>6} | {:^29} | {:^29} | {:^29}\n", "width   level", "clicks", "engine", "adeclick",
               "exact spans");
    fmt::print("{:<19} {:>6}", "", "");
    for (int i = 0; i < 3; ++i) fmt::print(" | {:>7} {:>7} {:>10}   ", "found", "worse", "change");
    fmt::print("\n");
    auto row = [&](const std::string& label, auto bin_of) {
        fmt::print("{:<19} {:>6}", label, bin_of(*tallies[0]).clicks);
        for (const ClickTally* t : tallies) fmt::print(" | {}   ", bin_cells(bin_of(*t)));
        fmt::print("\n");
    };
    for (std::size_t w = 0; w < width_bins; ++w) {
        for (std::size_t l = 0; l < level_bins; ++l) {
            row(fmt::format("{:<7} {}", width_labels[w], level_labels[l]),
                [&](const ClickTally& t) -> const ClickBin& { return t.bins[w][l]; });
        }
    }
    row("all     >= -20 dB", [](const ClickTally& t) -> const ClickBin& { return t.loud; });
    row("all     all", [](const ClickTally& t) -> const ClickBin& { return t.all; });

    static const char* loudness_labels[loudness_bins] = {"< -45 dBFS", "-45..-30 dBFS", "-30..-18 dBFS",
                                                         ">= -18 dBFS"};
    fmt::print("\n{} Hz clicks by the music's own loudness around them (clean RMS over +-10 ms)\n", rates_hz[r]);
    fmt::print("{:<19} {:>6} | {:^29} | {:^29} | {:^29}\n", "background", "clicks", "engine", "adeclick",
               "exact spans");
    for (std::size_t b = 0; b < loudness_bins; ++b) {
        row(loudness_labels[b], [&](const ClickTally& t) -> const ClickBin& { return t.loudness[b]; });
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
        if (s.kind == System::Kind::exact_spans) continue;
        fmt::print("{:<24} | {:>9.1f}% {:>7.1f} dB | {:>9.2f} {:>9.4f}% | {:>9.2f} {:>9.4f}% {:>7} | {:>5.0f}x\n",
                   s.name, t.clicks.loud.found_percent(), t.clicks.all.change_db(), t.music.alarms_per_minute(),
                   t.music.touched_percent(), t.drums.alarms_per_minute(), t.drums.touched_percent(),
                   t.drums.alarms, t.audio_seconds / std::max(t.processing_seconds, 1e-9));
    }
}

void print_crackle(const std::vector<System>& systems, const MaterialSummary& m, std::size_t r) {
    const ClickTally& first = systems.front().tally[r].grains;
    fmt::print("\n{} Hz crackle: {} grains of 1-{} samples at {:+.0f}..{:+.0f} dB over the {} excerpts; the whole "
               "record's error against the clean music\n",
               rates_hz[r], first.all.clicks, grain_max_width, grain_min_level_db, grain_max_level_db, m.tracks);
    fmt::print("{:<24} | {:>7} {:>7} {:>10} | {:>12} | {:>7} {:>8} {:>13}\n", "system", "found", "worse", "change",
               "record error", "regions", "longest", "beyond 32 smp");
    for (const System& s : systems) {
        const Tally& t = s.tally[r];
        fmt::print("{:<24} | {:>6.1f}% {:>6.1f}% {:>7.1f} dB | {:>9.1f} dB | {:>7} {:>8} {:>13}\n", s.name,
                   t.grains.all.found_percent(), t.grains.all.worse_percent(), t.grains.all.change_db(),
                   t.crackle_error.change_db(), t.crackle_regions.regions, t.crackle_regions.longest,
                   t.crackle_regions.beyond);
    }
}

void print_rhythm(const std::vector<System>& systems, const MaterialSummary& m, std::size_t r) {
    const System* off = nullptr;
    for (const System& s : systems) {
        if (s.kind == System::Kind::engine && s.level == 0) off = &s;
    }
    fmt::print("\n{} Hz rhythm: {} steady grooves of {:.0f} s from {} held-out kits ({:.0f}-{:.0f} BPM); the {} "
               "excerpts with a tick on every beat ({:.0f}-{:.0f} BPM) and random clicks\n",
               rates_hz[r], m.grooves, groove_seconds, m.groove_kits, groove_min_bpm, groove_max_bpm, m.tracks,
               m.min_tick_bpm, m.max_tick_bpm);
    fmt::print("{:<24} | {:>11} {:>12} | {:>13} | {:>12} {:>11}\n", "system", "groove", "hits touched",
               "ticks touched", "clicks found", "against off");
    fmt::print("{:<24} | {:>11} {:>12} | {:>13} | {:>12} {:>11}\n", "", "regions/min", "", "", "", "");
    for (const System& s : systems) {
        if (s.kind != System::Kind::engine) continue;
        const Tally& t = s.tally[r];
        const std::size_t found_off = off ? off->tally[r].tick_clicks.all.found : 0;
        const double kept = found_off ? 100.0 * static_cast<double>(t.tick_clicks.all.found) / found_off : 100.0;
        fmt::print("{:<24} | {:>11.2f} {:>11.1f}% | {:>12.1f}% | {:>11.1f}% {:>10.1f}%\n", s.name,
                   static_cast<double>(t.groove_regions) / std::max(t.groove_minutes, 1e-9),
                   t.groove_hits.touched_percent(), t.ticks.touched_percent(), t.tick_clicks.all.found_percent(), kept);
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
    using Kind = System::Kind;
    std::vector<System> systems = {{"engine, protection off", Kind::engine, 0, {}},
                                   {"engine, standard", Kind::engine, 1, {}},
                                   {"engine, extended", Kind::engine, 2, {}},
                                   {"adeclick (defaults)", Kind::adeclick, 0, {}},
                                   {"exact spans", Kind::exact_spans, 0, {}}};
    auto first_of = [&systems](Kind kind) -> const System& {
        return *std::find_if(systems.begin(), systems.end(), [kind](const System& s) { return s.kind == kind; });
    };
    fmt::print("bench_quality on {}: engine at sensitivity 50 (threshold {}), seed {}\n", processor_model(),
               model.post.threshold, options->seed);
    bool ran[std::size(rates_hz)] = {};
    MaterialSummary summary[std::size(rates_hz)] = {};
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
        summary[r] = summarise(material);
        fmt::print("{} Hz: {} held-out excerpts of up to {:.0f} s with {} clicks; {} drum patterns of {:.0f} s "
                   "from {} held-out kits\n",
                   rates_hz[r], material.tracks.size(), options->seconds, systems.front().tally[r].clicks.all.clicks,
                   material.drums.size(), drum_seconds, material.kits);
    }
    fs::remove_all(scratch);
    if (std::none_of(std::begin(ran), std::end(ran), [](bool b) { return b; })) return 1;
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        if (!ran[r]) continue;
        print_clicks(systems[0], first_of(Kind::adeclick), first_of(Kind::exact_spans), r);
        print_systems(systems, r);
        print_crackle(systems, summary[r], r);
        print_rhythm(systems, summary[r], r);
    }
    const auto by_default = std::find_if(systems.begin(), systems.end(), [](const System& s) {
        return s.kind == System::Kind::engine && s.level == 2;
    });
    fmt::print("\n");
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        if (ran[r]) print_figures(*by_default, first_of(Kind::adeclick), summary[r].tracks, r);
    }
    return 0;
}
