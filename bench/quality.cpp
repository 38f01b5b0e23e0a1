// Click-repair quality of the whole engine against the clean original, side
// by side with ffmpeg's adeclick filter at its defaults on the same files.
//
// Material: excerpts of the held-out music that the trainer never saw
// (tools/train/data/<rate>/heldout/music, made by tools/train/prepare_data.py)
// at 44.1 and 48 kHz, once clean and once with isolated synthetic clicks
// (quality_defects.h, its own seeds). The engine runs at the threshold of
// sensitivity 50 (the model's base threshold) for each protection level.
//
// The engine passes every sample it does not repair bit for bit, so a changed
// sample is a repaired one: a click counts as found when its peak sample was
// changed, and on clean music every run of changed samples is a false alarm.
// adeclick rewrites every sample (by about 1 % of the local RMS on clean
// music), so for it a sample counts as changed only beyond 30 % of the local
// RMS, and a click as found when the error at its peak has at least halved. SNR is the clean signal's energy over the error's, before and
// after repair: over the whole defect set and, per width and level bin, over
// each click's own span. The real-time factor is audio time over processing
// time (for adeclick, the whole ffmpeg run with its file reading and writing).
//
//   bench_quality [--data DIR] [--seconds S] [--seed N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

// The benchmark programs link no formatting library: fmt in header-only mode.
#define FMT_HEADER_ONLY
#include <fmt/core.h>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "quality_audio.h"
#include "quality_defects.h"

namespace {

using namespace lathe;
using namespace lathe::bench;
namespace fs = std::filesystem;

constexpr std::size_t block_samples = 256;
constexpr double skip_seconds = 20.0;
// An excerpt that starts or stops mid-waveform has a step there (the engine
// sees silence before and after the stream), which is a click; short fades
// keep that out of the clean reference.
constexpr double fade_seconds = 0.010;
// How far a rewriting filter must move a sample, against the input's RMS over
// +-10 ms, before the sample counts as changed.
constexpr double peer_touch_share = 0.3;
constexpr double peer_touch_floor = 1e-5;
constexpr double local_rms_half_s = 0.010;
// A peer's repair must at least halve the error at a click's peak.
constexpr double peer_found_error_share = 0.5;
// Changed samples closer than this belong to one repair.
constexpr std::size_t alarm_gap_samples = 64;
// Context on each side of a click's span for its local SNR.
constexpr std::size_t snr_margin_samples = 32;
constexpr double found_level_db = -20.0;
constexpr int rates_hz[] = {44100, 48000};

constexpr std::size_t width_edges[] = {1, 4, 16, 64, 301};
constexpr double level_edges[] = {-30.0, -20.0, -10.0, 0.0, 10.0, 20.01};
constexpr std::size_t width_bins = std::size(width_edges) - 1;
constexpr std::size_t level_bins = std::size(level_edges) - 1;

struct Options {
    fs::path data = fs::path(__FILE__).parent_path() / ".." / "tools" / "train" / "data";
    double seconds = 45.0;
    std::uint64_t seed = 7;
};

struct Track {
    std::string name;
    bool percussive;
    StereoAudio clean;
    StereoAudio defective;
    std::vector<Click> clicks;
    StereoAudio clean_rms;  // local RMS of the clean input around each sample
    StereoAudio defective_rms;
};

// What one system did over one rate's material.
struct Tally {
    struct Bin {
        std::size_t found = 0;
        std::size_t total = 0;
        double clean_energy = 0.0;
        double error_before = 0.0;
        double error_after = 0.0;
    };
    Bin width[width_bins];
    Bin level[level_bins];
    std::size_t found = 0, total = 0, found_loud = 0, total_loud = 0;
    double clean_energy = 0.0, error_before = 0.0, error_after = 0.0;
    std::size_t alarms = 0, alarms_percussive = 0, touched = 0, clean_samples = 0;
    double clean_minutes = 0.0, percussive_minutes = 0.0;
    double audio_seconds = 0.0, processing_seconds = 0.0;
    std::vector<double> track_alarms_per_minute;  // clean set, in track order
};

struct System {
    std::string name;
    Tally tally[std::size(rates_hz)];
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine's output aligned with its input: the first `latency` outputs are
// dropped and the input is followed by `latency` samples of silence.
std::optional<StereoAudio> run_engine(Declicker& engine, const StereoAudio& in, double& seconds) {
    const std::size_t latency = engine.latency();
    StereoAudio io{in.left, in.right};
    io.left.resize(in.frames() + latency, 0.0f);
    io.right.resize(in.frames() + latency, 0.0f);
    engine.reset();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < io.frames(); i += block_samples) {
        const std::size_t n = std::min(block_samples, io.frames() - i);
        engine.process(std::span(io.left).subspan(i, n), std::span(io.right).subspan(i, n));
    }
    seconds += seconds_since(start);
    io.left.erase(io.left.begin(), io.left.begin() + static_cast<std::ptrdiff_t>(latency));
    io.right.erase(io.right.begin(), io.right.begin() + static_cast<std::ptrdiff_t>(latency));
    return io;
}

std::optional<StereoAudio> run_adeclick(const StereoAudio& in, int rate_hz, const fs::path& scratch,
                                        double& seconds) {
    const fs::path input = scratch / "in.wav";
    const fs::path output = scratch / "out.wav";
    if (!write_float_wav(input, in, rate_hz)) return std::nullopt;
    const std::string command = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -i '{}' -af adeclick -c:a pcm_f32le '{}'", input.string(),
        output.string());
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return std::nullopt;
    seconds += seconds_since(start);
    return read_frames(output, in.frames());
}

// RMS over +-`half` samples around every sample of `x`.
std::vector<float> running_rms(const std::vector<float>& x, std::size_t half) {
    std::vector<double> power(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) power[i + 1] = power[i] + static_cast<double>(x[i]) * x[i];
    std::vector<float> rms(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(x.size(), i + half + 1);
        rms[i] = static_cast<float>(std::sqrt((power[hi] - power[lo]) / static_cast<double>(hi - lo)));
    }
    return rms;
}

StereoAudio running_rms(const StereoAudio& audio, double rate_hz) {
    const auto half = static_cast<std::size_t>(local_rms_half_s * rate_hz);
    return {running_rms(audio.left, half), running_rms(audio.right, half)};
}

// Whether sample i of channel c left the system changed.
bool changed(const StereoAudio& in, const StereoAudio& in_rms, const StereoAudio& out, bool peer,
             std::size_t c, std::size_t i) {
    const double deviation = std::fabs(static_cast<double>(out.channel(c)[i]) - in.channel(c)[i]);
    if (!peer) return deviation != 0.0;
    return deviation > peer_touch_floor + peer_touch_share * in_rms.channel(c)[i];
}

bool found(const Track& track, const StereoAudio& out, bool peer, const Click& click) {
    const std::size_t c = click.channel;
    if (!peer) return changed(track.defective, track.defective_rms, out, false, c, click.peak);
    const double clean = track.clean.channel(c)[click.peak];
    return std::fabs(out.channel(c)[click.peak] - clean) <=
           peer_found_error_share * std::fabs(track.defective.channel(c)[click.peak] - clean);
}

double energy(const std::vector<float>& a, const std::vector<float>* b, std::size_t lo, std::size_t hi) {
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
        const double d = static_cast<double>(a[i]) - (b ? (*b)[i] : 0.0f);
        sum += d * d;
    }
    return sum;
}

template <std::size_t N, typename T>
std::size_t bin_of(const T (&edges)[N], T value) {
    std::size_t b = 0;
    while (b + 2 < N && value >= edges[b + 1]) ++b;
    return b;
}

void score_defects(const Track& track, const StereoAudio& out, bool peer, Tally& t) {
    for (const Click& click : track.clicks) {
        const std::vector<float>& clean = track.clean.channel(click.channel);
        const std::vector<float>& before = track.defective.channel(click.channel);
        const std::vector<float>& after = out.channel(click.channel);
        const std::size_t lo = click.start > snr_margin_samples ? click.start - snr_margin_samples : 0;
        const std::size_t hi = std::min(clean.size(), click.end + snr_margin_samples);
        const bool hit = found(track, out, peer, click);
        for (Tally::Bin* bin : {&t.width[bin_of(width_edges, click.width)],
                                &t.level[bin_of(level_edges, click.level_db)]}) {
            bin->found += hit;
            bin->total += 1;
            bin->clean_energy += energy(clean, nullptr, lo, hi);
            bin->error_before += energy(before, &clean, lo, hi);
            bin->error_after += energy(after, &clean, lo, hi);
        }
        t.found += hit;
        t.total += 1;
        if (click.level_db >= found_level_db) {
            t.found_loud += hit;
            t.total_loud += 1;
        }
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<float>& clean = track.clean.channel(c);
        t.clean_energy += energy(clean, nullptr, 0, clean.size());
        t.error_before += energy(track.defective.channel(c), &clean, 0, clean.size());
        t.error_after += energy(out.channel(c), &clean, 0, clean.size());
    }
}

void score_clean(const Track& track, const StereoAudio& out, bool peer, double rate_hz, Tally& t) {
    const std::size_t alarms_before = t.alarms;
    for (std::size_t c = 0; c < 2; ++c) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < track.clean.frames(); ++i) {
            if (!changed(track.clean, track.clean_rms, out, peer, c, i)) continue;
            ++t.touched;
            if (!last || i - *last > alarm_gap_samples) {
                ++t.alarms;
                t.alarms_percussive += track.percussive;
            }
            last = i;
        }
    }
    const double minutes = static_cast<double>(track.clean.frames()) / rate_hz / 60.0;
    t.track_alarms_per_minute.push_back(static_cast<double>(t.alarms - alarms_before) / minutes);
    t.clean_samples += 2 * track.clean.frames();
    t.clean_minutes += minutes;
    if (track.percussive) t.percussive_minutes += minutes;
}

void fade_edges(StereoAudio& audio, double rate_hz) {
    const std::size_t n = std::min(audio.frames() / 2, static_cast<std::size_t>(fade_seconds * rate_hz));
    for (std::size_t i = 0; i < n; ++i) {
        const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / static_cast<double>(n));
        for (std::vector<float>* x : {&audio.left, &audio.right}) {
            (*x)[i] = static_cast<float>((*x)[i] * gain);
            (*x)[x->size() - 1 - i] = static_cast<float>((*x)[x->size() - 1 - i] * gain);
        }
    }
}

std::vector<Track> load_tracks(const Options& options, int rate_hz) {
    const fs::path folder = options.data / std::to_string(rate_hz) / "heldout" / "music";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<StereoAudio> clean = read_excerpt(files[i], skip_seconds, options.seconds);
        if (!clean || clean->frames() == 0) {
            std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
            continue;
        }
        fade_edges(*clean, rate_hz);
        Track track{files[i].stem().string(), files[i].stem().string().starts_with("fof-"), *clean,
                    *clean, {}, {}, {}};
        track.clicks = add_clicks(track.defective, {.rate_hz = static_cast<double>(rate_hz),
                                                    .clicks_per_second = 2.0,
                                                    .seed = options.seed * 1000 + i});
        track.clean_rms = running_rms(track.clean, rate_hz);
        track.defective_rms = running_rms(track.defective, rate_hz);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

double snr_db(double clean, double error) { return 10.0 * std::log10(clean / std::max(error, 1e-30)); }

double percent(std::size_t part, std::size_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void print_summary(const std::vector<System>& systems, std::size_t r) {
    fmt::print("\n{} Hz\n{:<24} {:>10} {:>9} {:>9} {:>11} {:>10} {:>10} {:>9} {:>8}\n", rates_hz[r],
               "system", "found>=-20", "found all", "FA/min", "FA/min perc", "touched %", "SNR before",
               "SNR after", "RTF");
    for (const System& s : systems) {
        const Tally& t = s.tally[r];
        fmt::print("{:<24} {:>9.1f}% {:>8.1f}% {:>9.2f} {:>11.2f} {:>9.4f}% {:>9.2f} {:>10.2f} {:>8.0f}x\n",
                   s.name, percent(t.found_loud, t.total_loud), percent(t.found, t.total),
                   t.alarms / std::max(t.clean_minutes, 1e-9),
                   t.alarms_percussive / std::max(t.percussive_minutes, 1e-9),
                   percent(t.touched, t.clean_samples), snr_db(t.clean_energy, t.error_before),
                   snr_db(t.clean_energy, t.error_after),
                   t.audio_seconds / std::max(t.processing_seconds, 1e-9));
    }
}

void print_tracks(const std::vector<System>& systems, const std::vector<std::string>& names,
                  std::size_t r) {
    fmt::print("\n{} Hz, false alarms per minute by clean track\n{:<32}", rates_hz[r], "track");
    for (const System& s : systems) fmt::print(" | {:>22}", s.name);
    fmt::print("\n");
    for (std::size_t i = 0; i < names.size(); ++i) {
        fmt::print("{:<32}", names[i]);
        for (const System& s : systems) fmt::print(" | {:>22.2f}", s.tally[r].track_alarms_per_minute[i]);
        fmt::print("\n");
    }
}

template <std::size_t N>
void print_bins(const std::vector<System>& systems, std::size_t r, const char* title,
                const std::string (&labels)[N], Tally::Bin (Tally::*bins)[N]) {
    fmt::print("\n{} Hz, by click {}: found % and local SNR after repair (dB)\n{:<12} {:>7} {:>10}",
               rates_hz[r], title, rates_hz[r], "bin", "clicks", "SNR before");
    for (const System& s : systems) fmt::print(" | {:>22}", s.name);
    fmt::print("\n");
    for (std::size_t b = 0; b < N; ++b) {
        const Tally::Bin& first = (systems.front().tally[r].*bins)[b];
        fmt::print("{:<12} {:>7} {:>10.2f}", labels[b], first.total,
                   snr_db(first.clean_energy, first.error_before));
        for (const System& s : systems) {
            const Tally::Bin& bin = (s.tally[r].*bins)[b];
            fmt::print(" | {:>9.1f}% {:>9.2f}dB", percent(bin.found, bin.total),
                       snr_db(bin.clean_energy, bin.error_after));
        }
        fmt::print("\n");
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
    std::vector<System> systems = {{"engine, protection off", {}},
                                   {"engine, standard", {}},
                                   {"engine, extended", {}},
                                   {"adeclick (defaults)", {}}};
    bool any = false;
    std::vector<std::string> names[std::size(rates_hz)];
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        const std::vector<Track> tracks = load_tracks(*options, rates_hz[r]);
        for (const Track& track : tracks) names[r].push_back(track.name);
        if (tracks.empty()) {
            std::fprintf(stderr, "no held-out music in %s/%d/heldout/music: run tools/train/prepare_data.py\n",
                         options->data.c_str(), rates_hz[r]);
            continue;
        }
        any = true;
        for (std::size_t s = 0; s < systems.size(); ++s) {
            const bool peer = s + 1 == systems.size();
            std::optional<Declicker> engine;
            if (!peer) {
                engine.emplace(Declicker::new_with(model, static_cast<std::uint8_t>(s),
                                                   static_cast<float>(rates_hz[r])));
                engine->set_threshold(model.post.threshold);
            }
            Tally& t = systems[s].tally[r];
            for (const Track& track : tracks) {
                for (const bool defective : {true, false}) {
                    const StereoAudio& in = defective ? track.defective : track.clean;
                    const std::optional<StereoAudio> out =
                        peer ? run_adeclick(in, rates_hz[r], scratch, t.processing_seconds)
                             : run_engine(*engine, in, t.processing_seconds);
                    if (!out) {
                        std::fprintf(stderr, "%s failed on %s\n", systems[s].name.c_str(), track.name.c_str());
                        return 1;
                    }
                    t.audio_seconds += static_cast<double>(in.frames()) / rates_hz[r];
                    if (defective) score_defects(track, *out, peer, t);
                    else score_clean(track, *out, peer, rates_hz[r], t);
                }
            }
        }
        fmt::print("\n{} Hz: {} held-out excerpts of up to {:.0f} s, {} clicks\n", rates_hz[r],
                   tracks.size(), options->seconds, systems.front().tally[r].total);
    }
    fs::remove_all(scratch);
    if (!any) return 1;
    static const std::string width_labels[width_bins] = {"1-3", "4-15", "16-63", "64-300"};
    static const std::string level_labels[level_bins] = {"-30..-20 dB", "-20..-10 dB", "-10..0 dB",
                                                         "0..10 dB", "10..20 dB"};
    for (std::size_t r = 0; r < std::size(rates_hz); ++r) {
        if (systems.front().tally[r].total == 0) continue;
        print_summary(systems, r);
        print_tracks(systems, names[r], r);
        print_bins(systems, r, "width (samples)", width_labels, &Tally::width);
        print_bins(systems, r, "level", level_labels, &Tally::level);
    }
    return 0;
}
