#pragma once
// One processing unit around a `Declicker`: keeps the input delayed by the
// engine's latency as the dry signal, lets the engine repair in place, and
// mixes the output mode, gliding between modes over 10 ms so that a switch
// never clicks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "lathe/plugin/params.h"
#include "lathe/plugin/ui_stats.h"

namespace lathe::plugin {

enum class OutputMode : std::uint8_t { Repaired = 0, Clicks = 1, Dry = 2 };

// Longest piece `Dsp::process_chunk` takes.
inline constexpr std::size_t max_chunk_samples = 256;
inline constexpr float crossfade_seconds = 0.01f;
// Cross-fade used when the rate says nothing sensible (10 ms at 48 kHz).
inline constexpr std::uint64_t fallback_ramp_samples = 480;

// Cross-fade length in samples for a sample rate, at least 1.
std::uint64_t ramp_len(float sample_rate) noexcept;

class Dsp {
public:
    static Dsp new_with(const Model& model, PercussionProtection protection, float sample_rate);
    // A unit around an engine built elsewhere (any score source); `threshold`
    // is the one the engine starts from.
    static Dsp with_engine(Declicker engine, float sample_rate, float threshold);

    // Processes two runs of equal length, at most `max_chunk_samples`, in place.
    void process_chunk(std::span<float> left, std::span<float> right) noexcept;
    void set_threshold(float threshold) noexcept;
    void set_mode(OutputMode mode) noexcept;
    // Makes this the unit in use: takes the settings, then starts from an
    // empty history at the mode's gains, with no cross-fade.
    void activate(float threshold, OutputMode mode) noexcept;
    // Clears the engine and the dry lines and ends any cross-fade at the
    // current mode's gains.
    void reset() noexcept;

    std::size_t latency() const noexcept { return latency_; }
    float sample_rate() const noexcept { return sample_rate_; }
    std::uint64_t ramp_len() const noexcept { return ramp_len_; }
    std::uint64_t ramp_left() const noexcept { return ramp_left_; }
    float threshold() const noexcept { return threshold_; }
    OutputMode mode() const noexcept { return mode_; }
    std::uint64_t regions() const noexcept { return declicker_.regions(); }
    std::uint64_t repaired() const noexcept { return declicker_.repaired(); }

private:
    struct Gains {
        float wet;
        float diff;
        float dry;
    };
    static Gains target_gains(OutputMode mode) noexcept;

    Dsp(Declicker declicker, float sample_rate, float threshold);
    // Runs one sample pair through the cross-fade and steps the gains.
    void mix_ramp(float& left, float dry_left, float& right, float dry_right) noexcept;

    Declicker declicker_;
    std::vector<float> dry_l_;
    std::vector<float> dry_r_;
    std::size_t latency_;
    std::size_t pos_ = 0;
    std::uint64_t ramp_left_ = 0;
    std::uint64_t ramp_len_;
    float sample_rate_;
    Gains gains_{1.0f, 0.0f, 0.0f};
    Gains increments_{0.0f, 0.0f, 0.0f};
    float threshold_;
    OutputMode mode_ = OutputMode::Repaired;
};

// One unit per protection level, in the order of the levels (Off, Standard,
// Extended), so that a level's value indexes its unit.
std::vector<Dsp> build_units(const Model& model, float sample_rate);

// What a unit puts out for the bypass and monitor settings: bypass wins.
OutputMode output_mode(bool bypass, bool clicks_only) noexcept;

// Runs a block of any length through the unit in pieces of at most
// `max_chunk_samples`, over the shorter of the two channels.
void process_stereo(Dsp& dsp, std::span<float> left, std::span<float> right) noexcept;
// The same for one channel: the engine sees it on both sides and the
// copy's output is dropped.
void process_mono(Dsp& dsp, std::span<float> samples) noexcept;

// Publishes the active unit's meter values, `processed` being the samples
// it has processed since it was last reset.
void publish_meter(UiStats& stats, const Dsp& dsp, std::uint64_t processed) noexcept;

}  // namespace lathe::plugin
