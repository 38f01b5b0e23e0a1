/*
 * Runs the declicking engine on stereo chunks and mixes its output with a delayed copy of the
 * input, giving the repair, the removed clicks or the dry signal. The delay is as long as the
 * engine's latency, which keeps both signals aligned. process_stereo and process_mono cut a block
 * into pieces for process_chunk. A mode change fades along a linear ramp of three gains, whereas
 * reset and activate jump straight to the target gains.
 */
#include "lathe/plugin/dsp.h"
#include "lathe/invariant.h"
#include "lathe/saturate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lathe::plugin {

std::uint64_t ramp_len(float sample_rate) noexcept {
    // The negated comparison also catches NaN, which would pass a plain test for zero or less.
    if (!(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return fallback_ramp_samples;
    const std::uint64_t whole = to_u64_saturating(std::round(crossfade_seconds * sample_rate));
    // A very low rate can round to 0 samples; the floor of 1 matters because set_mode divides by
    // this length.
    return whole == 0 ? 1 : whole;
}

// The gains are in the order wet, diff, dry, where diff scales dry minus repaired, which is what
// the engine took out.
Dsp::Gains Dsp::target_gains(OutputMode mode) noexcept {
    switch (mode) {
    case OutputMode::Clicks: return {0.0f, 1.0f, 0.0f};
    case OutputMode::Dry: return {0.0f, 0.0f, 1.0f};
    case OutputMode::Repaired: break;
    }
    return {1.0f, 0.0f, 0.0f};
}

Dsp Dsp::new_with(const Model& model, PercussionProtection protection, float sample_rate) {
    // The engine always puts out the repaired signal; the modes are mixed here.
    return with_engine(Declicker::new_with(model, static_cast<std::uint8_t>(protection), sample_rate), sample_rate,
                       model.post.threshold);
}

Dsp Dsp::with_engine(Declicker engine, float sample_rate, float threshold) {
    return Dsp(std::move(engine), sample_rate, threshold);
}

// The latency is read from the member, since the parameter has already been moved from by then.
Dsp::Dsp(Declicker declicker, float sample_rate, float threshold)
    : declicker_(std::move(declicker)),
      latency_(static_cast<std::size_t>(declicker_.latency())),
      ramp_len_(plugin::ramp_len(sample_rate)),
      sample_rate_(sample_rate),
      threshold_(threshold) {
    if (latency_ == 0) {
        stop_program("lathe: the engine reported no latency; the dry delay lines need at least one sample");
    }
    dry_l_.assign(latency_, 0.0f);
    dry_r_.assign(latency_, 0.0f);
}

void Dsp::set_threshold(float threshold) noexcept {
    // A NaN never equals anything, so it is always passed on.
    if (threshold == threshold_) return;
    threshold_ = threshold;
    declicker_.set_threshold(threshold);
}

// The ramp starts from the current gains, so a change in the middle of a fade causes no jump. With
// a length of 4, going from repaired to dry gives wet gains of 1, 0.75, 0.5 and 0.25, and then the
// exact target.
void Dsp::set_mode(OutputMode mode) noexcept {
    if (mode == mode_) return;
    mode_ = mode;
    const Gains target = target_gains(mode);
    const auto length = static_cast<float>(ramp_len_);
    increments_ = {(target.wet - gains_.wet) / length, (target.diff - gains_.diff) / length,
                   (target.dry - gains_.dry) / length};
    ramp_left_ = ramp_len_;
}

void Dsp::activate(float threshold, OutputMode mode) noexcept {
    set_threshold(threshold);
    set_mode(mode);
    // This has to come last: set_mode may just have started a ramp, and reset cancels it and sets
    // the gains for the new mode.
    reset();
}

void Dsp::reset() noexcept {
    declicker_.reset();
    std::fill(dry_l_.begin(), dry_l_.end(), 0.0f);
    std::fill(dry_r_.begin(), dry_r_.end(), 0.0f);
    pos_ = 0;
    gains_ = target_gains(mode_);
    ramp_left_ = 0;
}

// On entry left and right hold the engine's output and are overwritten with the mix. It is called
// once per frame, so both channels share the same gain step.
void Dsp::mix_ramp(float& left, float dry_left, float& right, float dry_right) noexcept {
    left = (dry_left * gains_.dry) + (((dry_left - left) * gains_.diff) + (gains_.wet * left));
    right = (dry_right * gains_.dry) + (((dry_right - right) * gains_.diff) + (gains_.wet * right));
    ramp_left_ -= 1;
    if (ramp_left_ == 0) {
        // Land exactly on the targets rather than on the accumulated sum.
        gains_ = target_gains(mode_);
    } else {
        gains_.wet += increments_.wet;
        gains_.diff += increments_.diff;
        gains_.dry += increments_.dry;
    }
}

void Dsp::process_chunk(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = left.size();
    if (n > max_chunk_samples || n > right.size()) {
        stop_program("lathe: Dsp::process_chunk given %zu + %zu samples; at most %zu of each, equal",
                     left.size(), right.size(), max_chunk_samples);
    }
    // Fixed arrays on the stack avoid allocating during processing; they are why a chunk has an
    // upper length.
    std::array<float, max_chunk_samples> dry_left{};
    std::array<float, max_chunk_samples> dry_right{};
    for (std::size_t j = 0; j < n; ++j) {
        // Reading before writing makes the slot yield the sample stored latency_ frames ago: with
        // a latency of 3, input a b c d comes out as 0 0 0 a. This loop must finish before the
        // engine runs, because the engine overwrites the input in place.
        dry_left[j] = dry_l_[pos_];
        dry_l_[pos_] = left[j];
        dry_right[j] = dry_r_[pos_];
        dry_r_[pos_] = right[j];
        if (++pos_ == latency_) pos_ = 0;
    }
    declicker_.process(left.first(n), right.first(n));

    const OutputMode mode = mode_;
    for (std::size_t j = 0; j < n; ++j) {
        // A ramp can end inside a chunk; the frames after it take the plain branch below, which
        // matches the gains the ramp landed on.
        if (ramp_left_ > 0) {
            mix_ramp(left[j], dry_left[j], right[j], dry_right[j]);
            continue;
        }
        switch (mode) {
        case OutputMode::Repaired: break;
        case OutputMode::Clicks:
            left[j] = dry_left[j] - left[j];
            right[j] = dry_right[j] - right[j];
            break;
        case OutputMode::Dry:
            left[j] = dry_left[j];
            right[j] = dry_right[j];
            break;
        }
    }
}

std::vector<Dsp> build_units(const Model& model, float sample_rate) {
    // Lathewell uses the numeric value of the protection setting as an index into this vector, so
    // the order here must match that numbering. Having an engine ready for each level lets a
    // switch happen without building one.
    constexpr std::array<PercussionProtection, 3> levels{PercussionProtection::Off, PercussionProtection::Standard,
                                                         PercussionProtection::Extended};
    std::vector<Dsp> units;
    units.reserve(levels.size());
    for (const PercussionProtection level : levels) units.push_back(Dsp::new_with(model, level, sample_rate));
    return units;
}

OutputMode output_mode(bool bypass, bool clicks_only) noexcept {
    // Bypass wins over the clicks monitor when both are on.
    if (bypass) return OutputMode::Dry;
    return clicks_only ? OutputMode::Clicks : OutputMode::Repaired;
}

void process_stereo(Dsp& dsp, std::span<float> left, std::span<float> right) noexcept {
    // Samples beyond the shorter channel are left as they were.
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t at = 0; at < n; at += max_chunk_samples) {
        const std::size_t len = std::min(max_chunk_samples, n - at);
        dsp.process_chunk(left.subspan(at, len), right.subspan(at, len));
    }
}

void process_mono(Dsp& dsp, std::span<float> samples) noexcept {
    // The copy serves as the right channel and its output is thrown away. Passing the same span
    // twice would let the two channels overwrite each other's results.
    std::array<float, max_chunk_samples> copy{};
    for (std::size_t at = 0; at < samples.size(); at += max_chunk_samples) {
        const auto piece = samples.subspan(at, std::min(max_chunk_samples, samples.size() - at));
        std::copy(piece.begin(), piece.end(), copy.begin());
        dsp.process_chunk(piece, std::span(copy).first(piece.size()));
    }
}

// Each value is stored on its own with relaxed ordering, so a reader may see numbers from two
// different blocks together.
void publish_meter(UiStats& stats, const Dsp& dsp, std::uint64_t processed) noexcept {
    stats.regions.store(dsp.regions(), std::memory_order_relaxed);
    stats.repaired.store(dsp.repaired(), std::memory_order_relaxed);
    stats.processed.store(processed, std::memory_order_relaxed);
    stats.latency.store(saturate_u32(dsp.latency()), std::memory_order_relaxed);
    stats.set_sample_rate(dsp.sample_rate());
}

}  // namespace lathe::plugin
