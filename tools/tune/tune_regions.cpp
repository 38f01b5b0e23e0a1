// Chooses the model's region-forming settings with the real engine in the
// loop, on validation material only.
//
// Material: the trainer's validation split (tools/train/material.py: of the
// training music every seventh track in name order, of the training drum kits
// every seventh kit), never the benchmark's held-out tracks. Music excerpts
// get synthetic clicks from the benchmark's generator under seeds of their
// own; drum patterns and steady grooves come from the validation kits; every
// other track also gives a crackle record and a record with a tick on every
// beat and random clicks (beat_ticks.h).
//
// The detector's logits do not depend on the settings, so each recording runs
// through the detector once and the engine then replays them: every setting
// is scored by the whole `Declicker` (hysteresis, contrast gate, padding,
// merging, protector, autoregressive repair) around that recorded source. A
// shift added to every logit stands for the base threshold: it is folded into
// head 2's bias on export, so that the threshold stays 2.75, where the
// protector's fixed event threshold judges the same logits.
//
// Score of a setting: the click-region error reduction (quality_score.h),
// averaged over the nine width x level bins with each bin capped, so that
// every kind of click counts. Limits: no bin's error after repair above its
// error before and no more than a few of its clicks made worse, false alarms
// per minute and share of samples touched on clean music (protection off),
// regions per minute on the drum patterns at the extended protection level;
// on crackle (protection off) no more error after repair than before and no
// region reaching far past every grain; and, so that the
// protector's event detector (which judges the same shifted logits with
// ext_drop) keeps working, regions per minute on the grooves at the standard
// and extended levels, ticks touched at extended, and the tick record's
// clicks that extended still finds against level off.
// Search: coordinate descent over a grid per setting from the model's own
// settings, until a whole pass finds nothing better; a more sensitive shift
// that breaks more limits is tried once more with each setting of the contrast
// gate.
//
// With --shifts it searches nothing: it scores the model's own settings at
// each listed shift and names the best by the same ranking, so that
// checkpoints of a run can be compared by what the engine makes of them.
//
//   tune_regions [--data DIR] [--model DIR] [--threads N] [--out FILE] [--shift START]
//                [--shifts S1,S2,...] [--max-alarms PER_MIN] [--max-touched PERCENT]
//                [--max-ticks PERCENT] [--max-crackle-far N]
//
// --max-ticks and --max-crackle-far loosen a limit to what the committed model
// already does, so that a search holds a new model to those figures where no
// setting keeps the limit itself, instead of giving up score to break one fewer.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include "beat_ticks.h"
#include "drum_patterns.h"
#include "engine_run.h"
#include "grooves.h"
#include "lathe/engine.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "model_folder.h"
#include "quality_audio.h"
#include "quality_defects.h"
#include "quality_score.h"

namespace {

using namespace lathe;
using namespace lathe::bench;
namespace fs = std::filesystem;

constexpr int rates_hz[] = {44100, 48000};
// The trainer's validation split: index 3 of every 7 in name order.
constexpr std::size_t valid_every = 7;
constexpr std::size_t valid_index = 3;
constexpr double excerpt_seconds = 30.0;
constexpr std::size_t excerpts_per_track = 2;
constexpr double clicks_per_second = 4.0;
constexpr double drum_seconds = 30.0;
constexpr std::size_t patterns_per_kit = 3;
constexpr double edge_fade_seconds = 0.010;
constexpr std::uint64_t seed_base = 0x7a11'0000;
// The crackle and tick records take every other validation track, the
// crackle its first excerpt and the ticks its second: enough grains, ticks
// and clicks to judge by, at a fraction of the music's memory.
constexpr std::size_t record_every = 2;
constexpr std::size_t grooves_per_kit = 3;
constexpr double groove_seconds = 30.0;
constexpr std::uint64_t crackle_seed_base = 0xc7ac'0000;
constexpr std::uint64_t tick_seed_base = 0x71c7'0000;
constexpr std::uint64_t groove_seed_base = 0x6700'0000;
// A bin's reduction counts up to this much: beyond it a bin is repaired well
// enough, and the weaker bins decide.
constexpr double bin_reduction_cap_db = 20.0;
constexpr std::uint8_t protection_off = 0;
constexpr std::uint8_t protection_standard = 1;
constexpr std::uint8_t protection_extended = 2;
constexpr std::size_t levels = 3;

struct Limits {
    // In every width x level bin: at most this share of the clicks left with
    // more error than they had, whatever the bin's total error does.
    double worse_percent_per_bin = 5.0;
    double alarms_per_minute = 2.0;
    double touched_percent = 0.01;
    // Regions per minute on the drum patterns at the extended level: as many
    // as the steady grooves may raise there. (None at all, on six minutes of
    // patterns, let a single region decide the shift.)
    double drum_alarms_per_minute = 1.0;
    // Crackle (protection off): the record's error after repair at most what
    // it was before, and no region reaching far past every grain.
    double crackle_error_change_db = 0.0;
    std::size_t crackle_beyond = 0;
    // Protection: regions per minute on the grooves, ticks touched at the
    // extended level, and the tick record's random clicks that the extended
    // level still finds against those level off finds.
    double groove_regions_standard = 3.0;
    double groove_regions_extended = 1.0;
    double ticks_touched_percent = 10.0;
    double tick_clicks_kept_percent = 90.0;
};

struct Options {
    fs::path data = fs::path(__FILE__).parent_path() / ".." / "train" / "data";
    std::optional<fs::path> model;
    unsigned threads = 3;
    std::optional<fs::path> out;
    // Where the shift's search starts: raw logits of a new model lie far from
    // the threshold, further than one pass of moves reaches.
    float start_shift = 0.0f;
    // Shifts to score the model's settings at, instead of searching.
    std::vector<float> shifts;
    Limits limits;
};

// Every frame the detector returned for one recording, in order.
struct Recording {
    StereoAudio audio;
    std::vector<StereoLogits> frames;
};

// Replays a recording's logits on the detector's cadence, each shifted by a
// constant, as a real detector with a shifted head bias would give them.
class ReplaySource final : public ScoreSource {
public:
    ReplaySource(const std::vector<StereoLogits>& frames, std::uint64_t delay, float shift)
        : frames_(frames), delay_(delay), shift_(shift) {}

    std::optional<StereoLogits> push(float, float) noexcept override {
        const std::uint64_t k = pushes_++;
        if (k % logits_per_frame != logits_per_frame - 1 || k / logits_per_frame >= frames_.size()) {
            return std::nullopt;
        }
        StereoLogits frame = frames_[k / logits_per_frame];
        for (std::size_t v = 0; v < logits_per_frame; ++v) {
            frame.left[v] += shift_;
            frame.right[v] += shift_;
        }
        return frame;
    }
    std::uint64_t delay() const noexcept override { return delay_; }
    void reset() noexcept override { pushes_ = 0; }

private:
    const std::vector<StereoLogits>& frames_;
    std::uint64_t delay_;
    float shift_;
    std::uint64_t pushes_ = 0;
};

// The detector's frames over `audio` followed by `tail` samples of silence,
// as an engine with a latency of `tail` samples sees them in run_aligned.
Recording record(const Model& model, StereoAudio audio, std::size_t tail) {
    Detector detector(model);
    Recording r{std::move(audio), {}};
    r.frames.reserve((r.audio.frames() + tail) / logits_per_frame + 1);
    for (std::size_t i = 0; i < r.audio.frames() + tail; ++i) {
        const bool inside = i < r.audio.frames();
        const std::optional<StereoLogits> frame =
            detector.push(inside ? r.audio.left[i] : 0.0f, inside ? r.audio.right[i] : 0.0f);
        if (frame) r.frames.push_back(*frame);
        if (frame.has_value() != (i % logits_per_frame == logits_per_frame - 1)) {
            std::fprintf(stderr, "the detector left its cadence of a frame per %zu samples\n", logits_per_frame);
            std::exit(1);
        }
    }
    return r;
}

std::size_t latency(const Model& model, std::uint8_t level, int rate_hz) {
    return Declicker::new_with(model, level, static_cast<float>(rate_hz)).latency();
}

struct MusicItem {
    int rate_hz;
    StereoAudio clean_audio;
    std::vector<Click> clicks;
    Recording clean;
    Recording defective;
};

struct DrumItem {
    int rate_hz;
    Recording drums;
};

struct CrackleItem {
    int rate_hz;
    StereoAudio clean;
    std::vector<Click> grains;
    Recording crackled;
};

struct TickItem {
    int rate_hz;
    StereoAudio ticked;  // the music with its ticks, before the clicks
    std::vector<Transient> ticks;
    std::vector<Click> clicks;
    Recording recording;
};

struct GrooveItem {
    int rate_hz;
    std::vector<Transient> hits;
    Recording groove;
};

struct Material {
    std::vector<MusicItem> music;
    std::vector<DrumItem> drums;
    std::vector<CrackleItem> crackle;
    std::vector<TickItem> ticks;
    std::vector<GrooveItem> grooves;
};

// The validation kits' hits, in a folder of their own view: the kits of the
// training hits folder at the validation indices.
std::vector<DrumKit> validation_kits(const fs::path& hits, double rate_hz) {
    std::vector<DrumKit> all = load_drum_kits(hits, rate_hz);
    std::vector<DrumKit> kits;
    for (std::size_t k = valid_index; k < all.size(); k += valid_every) kits.push_back(std::move(all[k]));
    return kits;
}

// Runs `work(i)` for i = 0 .. n - 1 on `threads` threads.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, threads); ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
        });
    }
    for (std::thread& t : pool) t.join();
}

struct ExcerptJob {
    int rate_hz;
    fs::path file;
    double skip_seconds;
    std::uint64_t seed;
};

StereoAudio read_faded(const ExcerptJob& job) {
    std::optional<StereoAudio> clean = read_excerpt(job.file, job.skip_seconds, excerpt_seconds);
    if (!clean || clean->frames() == 0) {
        std::fprintf(stderr, "cannot read %s\n", job.file.c_str());
        std::exit(1);
    }
    const std::size_t fade_samples = seconds_to_samples(edge_fade_seconds, job.rate_hz);
    for (std::size_t c = 0; c < 2; ++c) fade(clean->channel(c), fade_samples, fade_samples);
    return *clean;
}

MusicItem music_item(const Model& model, const ExcerptJob& job) {
    StereoAudio clean = read_faded(job);
    StereoAudio defective = clean;
    std::vector<Click> clicks = add_clicks(defective, {.rate_hz = static_cast<double>(job.rate_hz),
                                                       .clicks_per_second = clicks_per_second,
                                                       .seed = job.seed});
    const std::size_t tail = latency(model, protection_off, job.rate_hz);
    StereoAudio clean_audio = clean;
    return {job.rate_hz, std::move(clean_audio), std::move(clicks), record(model, std::move(clean), tail),
            record(model, std::move(defective), tail)};
}

CrackleItem crackle_item(const Model& model, const ExcerptJob& job) {
    CrackleItem item{job.rate_hz, read_faded(job), {}, {}};
    StereoAudio crackled = item.clean;
    item.grains = add_crackle(crackled, {.rate_hz = static_cast<double>(job.rate_hz), .seed = job.seed});
    item.crackled = record(model, std::move(crackled), latency(model, protection_off, job.rate_hz));
    return item;
}

TickItem tick_item(const Model& model, const ExcerptJob& job) {
    TickRecord r = tick_record(read_faded(job), {.rate_hz = static_cast<double>(job.rate_hz), .seed = job.seed});
    return {job.rate_hz, std::move(r.ticked), std::move(r.ticks), std::move(r.clicks),
            record(model, std::move(r.audio), latency(model, protection_extended, job.rate_hz))};
}

Material load_material(const Options& options, const Model& model) {
    std::vector<ExcerptJob> music_jobs, crackle_jobs, tick_jobs;
    std::vector<std::pair<int, StereoAudio>> drum_audio;
    std::vector<std::pair<int, Groove>> grooves;
    for (const int rate_hz : rates_hz) {
        const fs::path train = options.data / std::to_string(rate_hz) / "train";
        const std::vector<fs::path> files = wav_files(train / "music");
        for (std::size_t i = valid_index, n = 0; i < files.size(); i += valid_every, ++n) {
            for (std::size_t e = 0; e < excerpts_per_track; ++e) {
                music_jobs.push_back({rate_hz, files[i], 15.0 + 45.0 * e, seed_base + music_jobs.size()});
            }
            if (n % record_every == 0) crackle_jobs.push_back({rate_hz, files[i], 15.0, crackle_seed_base + n});
            if (n % record_every == 1) tick_jobs.push_back({rate_hz, files[i], 60.0, tick_seed_base + n});
        }
        const std::vector<DrumKit> kits = validation_kits(train / "hits", rate_hz);
        for (std::size_t k = 0; k < kits.size(); ++k) {
            for (std::size_t p = 0; p < patterns_per_kit; ++p) {
                drum_audio.emplace_back(rate_hz, drum_pattern(kits[k], {.rate_hz = static_cast<double>(rate_hz),
                                                                        .seconds = drum_seconds,
                                                                        .seed = seed_base + 100 * k + p}));
            }
            for (std::size_t p = 0; p < grooves_per_kit; ++p) {
                grooves.emplace_back(rate_hz, groove(kits[k], {.rate_hz = static_cast<double>(rate_hz),
                                                               .seconds = groove_seconds,
                                                               .seed = groove_seed_base + 100 * k + p}));
            }
        }
    }
    Material material;
    material.music.resize(music_jobs.size());
    material.drums.resize(drum_audio.size());
    material.crackle.resize(crackle_jobs.size());
    material.ticks.resize(tick_jobs.size());
    material.grooves.resize(grooves.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < music_jobs.size(); ++i) {
        tasks.emplace_back([&, i] { material.music[i] = music_item(model, music_jobs[i]); });
    }
    for (std::size_t i = 0; i < crackle_jobs.size(); ++i) {
        tasks.emplace_back([&, i] { material.crackle[i] = crackle_item(model, crackle_jobs[i]); });
    }
    for (std::size_t i = 0; i < tick_jobs.size(); ++i) {
        tasks.emplace_back([&, i] { material.ticks[i] = tick_item(model, tick_jobs[i]); });
    }
    for (std::size_t i = 0; i < drum_audio.size(); ++i) {
        tasks.emplace_back([&, i] {
            auto& [rate_hz, audio] = drum_audio[i];
            material.drums[i] = {rate_hz, record(model, std::move(audio), latency(model, protection_extended, rate_hz))};
        });
    }
    for (std::size_t i = 0; i < grooves.size(); ++i) {
        tasks.emplace_back([&, i] {
            auto& [rate_hz, g] = grooves[i];
            material.grooves[i] = {rate_hz, std::move(g.hits),
                                   record(model, std::move(g.audio), latency(model, protection_extended, rate_hz))};
        });
    }
    parallel_for(tasks.size(), options.threads, [&](std::size_t i) { tasks[i](); });
    return material;
}

// The eight settings: the base threshold as a shift of every logit, and the
// model's region-forming settings with it.
struct Setting {
    float shift = 0.0f;
    PostConfig post;
};

// Whether the replayed logits give the engine exactly what the detector gives
// it: the outputs of both, bit for bit, at the given level.
bool replay_is_exact(const Model& model, const Recording& r, std::uint8_t level, int rate_hz) {
    const auto rate = static_cast<float>(rate_hz);
    Declicker live = Declicker::new_with(model, level, rate);
    Declicker replayed =
        Declicker::build(model, std::make_unique<ReplaySource>(r.frames, model.net_config.d, 0.0f), level, rate);
    live.set_threshold(model.post.threshold);
    replayed.set_threshold(model.post.threshold);
    const StereoAudio a = run_aligned(live, r.audio);
    const StereoAudio b = run_aligned(replayed, r.audio);
    return a.left == b.left && a.right == b.right && live.regions() == replayed.regions();
}

struct Outcome {
    ClickTally clicks;
    CleanTally music;
    CleanTally drums;
    ClickTally grains;
    RecordError crackle_error;
    RegionTally crackle_regions;
    // Per protection level, where a record runs at it.
    std::array<TransientTally, levels> ticks;
    std::array<ClickTally, levels> tick_clicks;
    std::array<TransientTally, levels> groove_hits;
    std::array<std::uint64_t, levels> groove_regions{};
    double groove_minutes = 0.0;
    double score = 0.0;
    std::vector<std::string> broken;  // the limits it breaks, with the figures

    bool feasible() const noexcept { return broken.empty(); }

    double groove_regions_per_minute(std::uint8_t level) const noexcept {
        return static_cast<double>(groove_regions[level]) / std::max(groove_minutes, 1e-9);
    }

    // The tick record's clicks found at the extended level, against level off.
    double tick_clicks_kept_percent() const noexcept {
        const std::size_t off = tick_clicks[protection_off].all.found;
        return off ? 100.0 * static_cast<double>(tick_clicks[protection_extended].all.found) / off : 100.0;
    }

    void add(const Outcome& part) {
        clicks.add(part.clicks);
        music.add(part.music);
        drums.add(part.drums);
        grains.add(part.grains);
        crackle_error.add(part.crackle_error);
        crackle_regions.add(part.crackle_regions);
        for (std::size_t l = 0; l < levels; ++l) {
            ticks[l].add(part.ticks[l]);
            tick_clicks[l].add(part.tick_clicks[l]);
            groove_hits[l].add(part.groove_hits[l]);
            groove_regions[l] += part.groove_regions[l];
        }
        groove_minutes += part.groove_minutes;
    }
};

// Scores one recording of the material under a setting into its own part.
class Scorer {
public:
    Scorer(const Model& tuned, const Setting& setting, std::uint64_t delay)
        : tuned_(tuned), setting_(setting), delay_(delay) {}

    void music(const MusicItem& item, Outcome& o) const {
        Declicker d = engine(item.defective, protection_off, item.rate_hz);
        o.clicks.add(item.clean_audio, item.defective.audio, run_aligned(d, item.defective.audio), item.clicks,
                     item.rate_hz);
        Declicker c = engine(item.clean, protection_off, item.rate_hz);
        o.music.add(item.clean.audio, run_aligned(c, item.clean.audio), ChangeRule::any, item.rate_hz);
    }

    void drums(const DrumItem& item, Outcome& o) const {
        Declicker d = engine(item.drums, protection_extended, item.rate_hz);
        o.drums.add(item.drums.audio, run_aligned(d, item.drums.audio), ChangeRule::any, item.rate_hz);
    }

    void crackle(const CrackleItem& item, Outcome& o) const {
        Declicker d = engine(item.crackled, protection_off, item.rate_hz);
        const StereoAudio& in = item.crackled.audio;
        const StereoAudio out = run_aligned(d, in);
        o.grains.add(item.clean, in, out, item.grains, item.rate_hz);
        o.crackle_error.add(item.clean, in, out);
        o.crackle_regions.add(in, out, item.grains, ChangeRule::any, item.rate_hz);
    }

    void ticks(const TickItem& item, Outcome& o) const {
        const StereoAudio& in = item.recording.audio;
        for (const std::uint8_t level : {protection_off, protection_extended}) {
            Declicker d = engine(item.recording, level, item.rate_hz);
            const StereoAudio out = run_aligned(d, in);
            o.ticks[level].add(in, out, item.ticks, ChangeRule::any, item.rate_hz);
            o.tick_clicks[level].add(item.ticked, in, out, item.clicks, item.rate_hz);
        }
    }

    void groove(const GrooveItem& item, Outcome& o) const {
        const StereoAudio& in = item.groove.audio;
        for (const std::uint8_t level : {protection_standard, protection_extended}) {
            Declicker d = engine(item.groove, level, item.rate_hz);
            o.groove_hits[level].add(in, run_aligned(d, in), item.hits, ChangeRule::any, item.rate_hz);
            o.groove_regions[level] += d.regions();
        }
        o.groove_minutes += static_cast<double>(in.frames()) / item.rate_hz / 60.0;
    }

private:
    Declicker engine(const Recording& r, std::uint8_t level, int rate_hz) const {
        Declicker d = Declicker::build(tuned_, std::make_unique<ReplaySource>(r.frames, delay_, setting_.shift), level,
                                       static_cast<float>(rate_hz));
        d.set_threshold(tuned_.post.threshold);
        return d;
    }

    const Model& tuned_;
    const Setting& setting_;
    std::uint64_t delay_;
};

// The limits an outcome breaks, each with its figures.
std::vector<std::string> broken_limits(const Outcome& o, const Limits& limits) {
    std::vector<std::string> broken;
    double worst_bin_db = -std::numeric_limits<double>::infinity();
    double most_worse_percent = 0.0;
    for (const auto& row : o.clicks.bins) {
        for (const ClickBin& bin : row) {
            worst_bin_db = std::max(worst_bin_db, bin.change_db());
            most_worse_percent = std::max(most_worse_percent, bin.worse_percent());
        }
    }
    if (worst_bin_db > 0.0) broken.push_back(fmt::format("a click bin's error grows by {:.2f} dB", worst_bin_db));
    if (most_worse_percent > limits.worse_percent_per_bin) {
        broken.push_back(fmt::format("a click bin has {:.1f}% of its clicks made worse (at most {}%)",
                                     most_worse_percent, limits.worse_percent_per_bin));
    }
    if (o.music.alarms_per_minute() > limits.alarms_per_minute) {
        broken.push_back(fmt::format("{:.2f} alarms/min on music (at most {})", o.music.alarms_per_minute(),
                                     limits.alarms_per_minute));
    }
    if (o.music.touched_percent() > limits.touched_percent) {
        broken.push_back(fmt::format("{:.4f}% of music touched (at most {}%)", o.music.touched_percent(),
                                     limits.touched_percent));
    }
    if (o.drums.alarms_per_minute() > limits.drum_alarms_per_minute) {
        broken.push_back(fmt::format("{:.2f} alarms/min on drums at extended (at most {})", o.drums.alarms_per_minute(),
                                     limits.drum_alarms_per_minute));
    }
    if (o.crackle_error.change_db() > limits.crackle_error_change_db) {
        broken.push_back(fmt::format("crackle error {:+.2f} dB after repair (at most {:+.1f})",
                                     o.crackle_error.change_db(), limits.crackle_error_change_db));
    }
    if (o.crackle_regions.beyond > limits.crackle_beyond) {
        broken.push_back(fmt::format("{} crackle regions reach past every grain by more than {} samples (at most {})",
                                     o.crackle_regions.beyond, region_reach_samples, limits.crackle_beyond));
    }
    for (const auto& [level, name, limit] : {std::tuple{protection_standard, "standard", limits.groove_regions_standard},
                                             std::tuple{protection_extended, "extended", limits.groove_regions_extended}}) {
        if (o.groove_regions_per_minute(level) > limit) {
            broken.push_back(fmt::format("{:.2f} groove regions/min at {} (at most {})", o.groove_regions_per_minute(level),
                                         name, limit));
        }
    }
    if (o.ticks[protection_extended].touched_percent() > limits.ticks_touched_percent) {
        broken.push_back(fmt::format("{:.1f}% of ticks touched at extended (at most {}%)",
                                     o.ticks[protection_extended].touched_percent(), limits.ticks_touched_percent));
    }
    if (o.tick_clicks_kept_percent() < limits.tick_clicks_kept_percent) {
        broken.push_back(fmt::format("extended finds {:.1f}% of the tick record's clicks that level off finds (at "
                                     "least {}%)",
                                     o.tick_clicks_kept_percent(), limits.tick_clicks_kept_percent));
    }
    return broken;
}

Outcome evaluate(const Material& material, const Model& model, const Setting& setting, const Options& options) {
    Model tuned = model;
    tuned.post = setting.post;
    const Scorer scorer(tuned, setting, model.net_config.d);
    std::vector<std::function<void(Outcome&)>> jobs;
    for (const MusicItem& item : material.music) jobs.emplace_back([&](Outcome& o) { scorer.music(item, o); });
    for (const DrumItem& item : material.drums) jobs.emplace_back([&](Outcome& o) { scorer.drums(item, o); });
    for (const CrackleItem& item : material.crackle) jobs.emplace_back([&](Outcome& o) { scorer.crackle(item, o); });
    for (const TickItem& item : material.ticks) jobs.emplace_back([&](Outcome& o) { scorer.ticks(item, o); });
    for (const GrooveItem& item : material.grooves) jobs.emplace_back([&](Outcome& o) { scorer.groove(item, o); });
    std::vector<Outcome> parts(jobs.size());
    parallel_for(jobs.size(), options.threads, [&](std::size_t i) { jobs[i](parts[i]); });
    Outcome o;
    for (const Outcome& part : parts) o.add(part);
    for (const auto& row : o.clicks.bins) {
        for (const ClickBin& bin : row) o.score += std::min(-bin.change_db(), bin_reduction_cap_db);
    }
    o.score /= static_cast<double>(width_bins * level_bins);
    o.broken = broken_limits(o, options.limits);
    return o;
}

// A setting as the model's header writes it: the shortest text that reads
// back to the same 32-bit float, with ".0" on whole numbers (as Python's json
// module writes the decimal value the grid chose).
std::string header_text(float value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Total width of the settings in the header text: the embedded header has a
// fixed length, so a setting must keep it.
std::size_t header_width(const PostConfig& p) {
    std::size_t n = 0;
    for (const float f : {p.threshold, p.ext_drop, p.min_contrast}) n += header_text(f).size();
    for (const std::uint64_t u : {p.merge, p.pre, p.post, p.max_region, p.contrast_context}) {
        n += std::to_string(u).size();
    }
    return n;
}

std::string describe(const Setting& s) {
    const PostConfig& p = s.post;
    return fmt::format("shift {:+.3f} ext_drop {} merge {} pre {} post {} max_region {} min_contrast {} "
                       "contrast_context {}",
                       s.shift, p.ext_drop, p.merge, p.pre, p.post, p.max_region, p.min_contrast, p.contrast_context);
}

void print_outcome(const Outcome& o) {
    static const char* widths[width_bins] = {"1", "4-23", "24-239"};
    fmt::print("  score {:.2f} dB{}; music {:.2f} alarms/min, {:.4f}% touched; drums at extended: {} alarms ({:.2f}/min)\n",
               o.score, o.feasible() ? "" : " (over a limit)", o.music.alarms_per_minute(), o.music.touched_percent(),
               o.drums.alarms, o.drums.alarms_per_minute());
    fmt::print("  found >= -20 dB {:.1f}%, all clicks {:.1f}% found, {:.1f}% worse, change {:.1f} dB\n",
               o.clicks.loud.found_percent(), o.clicks.all.found_percent(), o.clicks.all.worse_percent(),
               o.clicks.all.change_db());
    for (std::size_t w = 0; w < width_bins; ++w) {
        fmt::print("  width {:<6}", widths[w]);
        for (const ClickBin& bin : o.clicks.bins[w]) {
            fmt::print(" | {:>5.1f}% found {:>5.1f}% worse {:>5.1f}% untouched {:>6.1f} dB", bin.found_percent(),
                       bin.worse_percent(), bin.untouched_percent(), bin.change_db());
        }
        fmt::print("\n");
    }
    fmt::print("  crackle: error {:+.2f} dB after repair against before, {:.1f}% of {} grains found; {} regions, "
               "{} reaching past every grain by more than {} samples, the longest {} samples\n",
               o.crackle_error.change_db(), o.grains.all.found_percent(), o.grains.all.clicks, o.crackle_regions.regions,
               o.crackle_regions.beyond, region_reach_samples, o.crackle_regions.longest);
    fmt::print("  protection: grooves {:.2f} regions/min at standard, {:.2f} at extended ({:.1f}% of hits touched); "
               "ticks touched {:.1f}% at extended, {:.1f}% with protection off; the tick record's clicks found "
               "{:.1f}% at extended, {:.1f}% off ({:.1f}% kept)\n",
               o.groove_regions_per_minute(protection_standard), o.groove_regions_per_minute(protection_extended),
               o.groove_hits[protection_extended].touched_percent(), o.ticks[protection_extended].touched_percent(),
               o.ticks[protection_off].touched_percent(), o.tick_clicks[protection_extended].all.found_percent(),
               o.tick_clicks[protection_off].all.found_percent(), o.tick_clicks_kept_percent());
    if (!o.feasible()) fmt::print("  over the limits: {}\n", fmt::join(o.broken, "; "));
}

// One grid per setting: the moves the search tries, each with its label.
struct Move {
    std::string label;
    std::function<void(Setting&)> apply;
};

struct Axis {
    std::string name;
    std::vector<Move> moves;
    // Whether a move that raises the score but breaks a limit is tried once
    // more with every setting of the contrast gate: the gate is there to turn
    // down the repairs that a more sensitive detector adds where they harm.
    bool gate_may_rescue = false;
};

std::string label(double value) { return fmt::format("{}", value); }

// Moves from where a setting stands, finely near it and coarsely further
// out; a pass that moves it far lets the next one look on.
const std::vector<double> shift_moves = {-4.0, -2.0, -1.0, -0.5, -0.25, -0.125, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0};
const std::vector<double> drop_moves = {-2.0, -1.0, -0.4, -0.2, 0.2, 0.4, 1.0, 2.0};

// The gate's threshold is a ratio of curvatures (a click's peak against the
// median around it), which for a click runs to tens; its context is a length.
// They move together: the header keeps its length (a threshold of 10 or more
// takes a digit that a shorter context gives back).
const std::vector<double> contrast_thresholds = {0.0, 2.0, 4.0, 6.0, 8.0, 12.0, 16.0, 24.0, 32.0, 48.0, 64.0, 96.0};
const std::vector<std::uint64_t> contrast_contexts = {50, 75, 99, 100, 150, 200, 300, 500};

// Floats keep one decimal from 0.1 to 9.9, so that they keep their width.
constexpr double float_lowest = 0.1;
constexpr double float_highest = 9.9;

Axis gate_axis() {
    Axis gate{"min_contrast, contrast_context", {}};
    for (const double threshold : contrast_thresholds) {
        for (const std::uint64_t context : contrast_contexts) {
            gate.moves.push_back({fmt::format("{}, {}", threshold, context), [threshold, context](Setting& s) {
                                      s.post.min_contrast = static_cast<float>(threshold);
                                      s.post.contrast_context = context;
                                  }});
        }
    }
    return gate;
}

std::vector<Axis> axes() {
    auto lengths = [](std::string name, std::vector<std::uint64_t> values, std::uint64_t PostConfig::*field) {
        Axis axis{std::move(name), {}};
        for (const std::uint64_t v : values) {
            axis.moves.push_back({std::to_string(v), [field, v](Setting& s) { s.post.*field = v; }});
        }
        return axis;
    };
    Axis shift{"shift", {}, true};
    for (const double v : shift_moves) {
        shift.moves.push_back({label(v), [v](Setting& s) { s.shift += static_cast<float>(v); }});
    }
    Axis drop{"ext_drop", {}};
    for (const double v : drop_moves) {
        drop.moves.push_back({label(v), [v](Setting& s) {
                                  const double d = std::round((s.post.ext_drop + v) * 10.0) / 10.0;
                                  s.post.ext_drop = static_cast<float>(std::clamp(d, float_lowest, float_highest));
                              }});
    }
    const std::vector<std::uint64_t> paddings = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    return {
        shift,
        drop,
        lengths("merge", paddings, &PostConfig::merge),
        lengths("pre", paddings, &PostConfig::pre),
        lengths("post", paddings, &PostConfig::post),
        lengths("max_region", {120, 160, 200, 240, 280, 320, 360, 400, 440, 480}, &PostConfig::max_region),
        gate_axis(),
    };
}

// Better: fewer limits broken (none: feasible), then the higher score. Counting
// them, not only feasibility, keeps a limit that no setting meets from letting
// the search trade the others (the protector's among them) for score.
bool better(const Outcome& a, const Outcome& b) {
    if (a.broken.size() != b.broken.size()) return a.broken.size() < b.broken.size();
    return a.score > b.score + 1e-9;
}

void write_result(const fs::path& path, const Setting& s) {
    const PostConfig& p = s.post;
    std::ofstream out(path);
    out << fmt::format(
        "{{\"shift\": {}, \"post\": {{\"threshold\": {}, \"ext_drop\": {}, \"merge\": {}, \"pre\": {}, "
        "\"post\": {}, \"max_region\": {}, \"min_contrast\": {}, \"contrast_context\": {}}}}}\n",
        header_text(s.shift), header_text(p.threshold), header_text(p.ext_drop), p.merge, p.pre, p.post,
        p.max_region, header_text(p.min_contrast), p.contrast_context);
}

// The search's state: the best setting so far and every setting scored.
struct Search {
    const Material& material;
    const Model& model;
    const Options& options;
    std::size_t width;
    Setting best;
    Outcome best_outcome;
    std::map<std::string, Outcome> seen;

    // Scores `candidate` unless it was scored before or changes the header's
    // length, and takes it when it is better.
    std::optional<Outcome> consider(const Setting& candidate, const std::string& axis, const std::string& label) {
        if (header_width(candidate.post) != width) return std::nullopt;
        const std::string key = describe(candidate);
        if (seen.contains(key)) return std::nullopt;
        const Outcome o = evaluate(material, model, candidate, options);
        seen.emplace(key, o);
        fmt::print("  {} = {}: score {:.2f} dB, {:.2f} alarms/min, {:.4f}% touched, {} drum alarms; crackle {:+.2f} dB, "
                   "{} far; grooves {:.2f}/{:.2f} per min; ticks {:.1f}%, clicks kept {:.1f}%\n",
                   axis, label, o.score, o.music.alarms_per_minute(), o.music.touched_percent(), o.drums.alarms,
                   o.crackle_error.change_db(), o.crackle_regions.beyond, o.groove_regions_per_minute(protection_standard),
                   o.groove_regions_per_minute(protection_extended), o.ticks[protection_extended].touched_percent(),
                   o.tick_clicks_kept_percent());
        std::fflush(stdout);
        if (better(o, best_outcome)) {
            best = candidate;
            best_outcome = o;
            fmt::print("better ({} = {}): {}\n", axis, label, key);
            print_outcome(o);
            std::fflush(stdout);
        }
        return o;
    }
};

// Prints the chosen setting under `heading`, writes it to --out, and gives
// the exit status: 0 when it keeps every limit.
int conclude(const std::string& heading, const Setting& chosen, const Outcome& o, const Options& options) {
    fmt::print("{}: {}\n", heading, describe(chosen));
    print_outcome(o);
    if (!o.feasible()) {
        fmt::print("no setting keeps every limit; the chosen one breaks: {}\n", fmt::join(o.broken, "; "));
    }
    if (options.out) write_result(*options.out, chosen);
    return o.feasible() ? 0 : 1;
}

// Scores the model's own settings at each of the options' shifts and names
// the best of them.
int score_shifts(const Material& material, const Model& model, const Options& options) {
    std::optional<std::pair<Setting, Outcome>> best;
    for (const float shift : options.shifts) {
        const Setting setting{shift, model.post};
        const Outcome o = evaluate(material, model, setting, options);
        fmt::print("at {}\n", describe(setting));
        print_outcome(o);
        std::fflush(stdout);
        if (!best || better(o, best->second)) best.emplace(setting, o);
    }
    return conclude(fmt::format("best of {} shifts", options.shifts.size()), best->first, best->second, options);
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--data") o.data = value;
        else if (flag == "--model") o.model = value;
        else if (flag == "--threads") o.threads = static_cast<unsigned>(std::max(1, std::atoi(value)));
        else if (flag == "--out") o.out = value;
        else if (flag == "--shift") o.start_shift = static_cast<float>(std::atof(value));
        else if (flag == "--shifts") {
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                o.shifts.push_back(static_cast<float>(std::atof(item.c_str())));
            }
            if (o.shifts.empty()) return std::nullopt;
        }
        else if (flag == "--max-alarms") o.limits.alarms_per_minute = std::atof(value);
        else if (flag == "--max-touched") o.limits.touched_percent = std::atof(value);
        else if (flag == "--max-ticks") o.limits.ticks_touched_percent = std::atof(value);
        else if (flag == "--max-crackle-far") {
            o.limits.crackle_beyond = static_cast<std::size_t>(std::max(0, std::atoi(value)));
        }
        else return std::nullopt;
    }
    if (argc % 2 == 0) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tune_regions [--data DIR] [--model DIR] [--threads N] [--out FILE] [--shift START] "
                             "[--shifts S1,S2,...] [--max-alarms PER_MIN] [--max-touched PERCENT] [--max-ticks PERCENT] "
                             "[--max-crackle-far N]\n");
        return 2;
    }
    const std::optional<Model> model = options->model ? bench::load_model(*options->model) : Model::embedded();
    if (!model) {
        std::fprintf(stderr, "cannot load the model in %s\n", options->model->c_str());
        return 1;
    }
    const Material material = load_material(*options, *model);
    if (material.music.empty() || material.drums.empty() || material.crackle.empty() || material.ticks.empty() ||
        material.grooves.empty()) {
        std::fprintf(stderr, "no validation music or drum kits in %s: run tools/train/prepare_data.py\n",
                     options->data.c_str());
        return 1;
    }
    if (!replay_is_exact(*model, material.music.front().defective, protection_off, material.music.front().rate_hz) ||
        !replay_is_exact(*model, material.drums.front().drums, protection_extended, material.drums.front().rate_hz)) {
        std::fprintf(stderr, "replayed logits do not reproduce the detector's repairs\n");
        return 1;
    }
    std::size_t clicks = 0;
    for (const MusicItem& item : material.music) clicks += item.clicks.size();
    fmt::print("validation: {} music excerpts of {:.0f} s with {} clicks, {} drum patterns of {:.0f} s; {} crackle "
               "and {} tick records of {:.0f} s, {} grooves of {:.0f} s\n",
               material.music.size(), excerpt_seconds, clicks, material.drums.size(), drum_seconds,
               material.crackle.size(), material.ticks.size(), excerpt_seconds, material.grooves.size(),
               groove_seconds);
    const Limits& limits = options->limits;
    fmt::print("limits: {}% of any click bin made worse; {} alarms/min and {}% touched on music, {} alarms/min on "
               "drums at the extended level; crackle error {:+.1f} dB at most and {} regions past every grain by "
               "more than {} samples; grooves {}/{} regions/min at standard/extended; {}% of ticks touched at "
               "extended, while it finds {}% of the tick record's clicks that level off finds\n",
               limits.worse_percent_per_bin, limits.alarms_per_minute, limits.touched_percent,
               limits.drum_alarms_per_minute, limits.crackle_error_change_db,
               limits.crackle_beyond, region_reach_samples, limits.groove_regions_standard,
               limits.groove_regions_extended, limits.ticks_touched_percent, limits.tick_clicks_kept_percent);

    if (!options->shifts.empty()) return score_shifts(material, *model, *options);
    const Setting start{options->start_shift, model->post};
    Search search{material, *model, *options, header_width(start.post), start,
                  evaluate(material, *model, start, *options), {}};
    fmt::print("start: {}\n", describe(start));
    print_outcome(search.best_outcome);
    std::fflush(stdout);
    const std::vector<Axis> grid = axes();
    const Axis gate = gate_axis();
    for (bool improved = true; improved;) {
        improved = false;
        for (const Axis& axis : grid) {
            for (const Move& move : axis.moves) {
                Setting candidate = search.best;
                move.apply(candidate);
                const Outcome before = search.best_outcome;
                const std::optional<Outcome> o = search.consider(candidate, axis.name, move.label);
                if (!o) continue;
                improved = improved || better(*o, before);
                if (axis.gate_may_rescue && o->broken.size() > before.broken.size() && o->score > before.score) {
                    for (const Move& g : gate.moves) {
                        Setting gated = candidate;
                        g.apply(gated);
                        const std::optional<Outcome> r =
                            search.consider(gated, axis.name + " " + move.label + " with " + gate.name, g.label);
                        improved = improved || (r && better(*r, before));
                    }
                }
            }
        }
    }
    return conclude(fmt::format("chosen after {} settings", search.seen.size() + 1), search.best,
                    search.best_outcome, *options);
}
