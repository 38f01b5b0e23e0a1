#pragma once
// The input callback's state: all repair in the application happens here, on
// the input device's thread. Each block is counted, its routed channel pair
// converted to float, run through the `Dsp` that the live protection setting
// names, in pieces of at most 256 frames within chunks of 1024, and pushed
// into the ring as whole stereo frames; the live settings come from `Shared`
// at the start of every block and the meter values go back into its `stats`.
// Nothing here allocates, locks or reports an error.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "lathe/app/devices.h"
#include "lathe/app/sample_ring.h"
#include "lathe/app/shared.h"
#include "lathe/flush_to_zero.h"
#include "lathe/plugin/dsp.h"

namespace lathe::app {

// Frames the callback converts and processes at a time.
inline constexpr std::size_t input_chunk_frames = 1024;

// One input sample as a float: integers to the nearest float, then scaled
// by 2^-15 or 2^-31; floats unchanged.
template <class Sample>
float to_float(Sample x) noexcept {
    if constexpr (std::is_same_v<Sample, float>) {
        return x;
    } else {
        return static_cast<float>(x) / -static_cast<float>(std::numeric_limits<Sample>::min());
    }
}

// Pushes frames into the ring, left then right; a frame that finds fewer
// than two free slots is dropped whole and counted as an overflow.
void push_frames(SampleRing::Producer& producer, std::span<const float> left, std::span<const float> right,
                 Shared& shared) noexcept;

class InputSide {
public:
    // `dsps` holds one unit per protection level (off, standard, extended),
    // all built for the input rate; `channels` is the stream's channel count.
    InputSide(std::shared_ptr<Shared> shared, std::vector<plugin::Dsp> dsps, SampleRing::Producer producer,
              std::size_t channels, float base_threshold, audio::Route route);

    // One block of interleaved samples; a trailing partial frame is ignored.
    template <class Sample>
    void process(std::span<const Sample> block) noexcept;

    std::optional<std::size_t> active() const noexcept { return active_; }
    const plugin::Dsp& dsp(std::size_t level) const noexcept { return dsps_[level]; }

private:
    // Applies the live settings; returns the active unit.
    plugin::Dsp& apply_settings() noexcept;
    // Runs one chunk of `buf_l_`/`buf_r_` through the unit and into the ring.
    void process_chunk(plugin::Dsp& dsp, std::size_t frames) noexcept;

    std::shared_ptr<Shared> shared_;
    std::vector<plugin::Dsp> dsps_;
    std::vector<float> buf_l_;
    std::vector<float> buf_r_;
    SampleRing::Producer producer_;
    std::optional<std::size_t> active_;
    std::size_t channels_;
    std::uint64_t total_ = 0;
    float base_threshold_;
    audio::Route route_;
};

template <class Sample>
void InputSide::process(std::span<const Sample> block) noexcept {
    const ScopedFlushToZero flush_to_zero;
    shared_->in_callbacks.fetch_add(1, std::memory_order_relaxed);
    const std::size_t c = channels_ == 0 ? 1 : channels_;
    const std::size_t frames = block.size() / c;
    raise_atomic(shared_->max_in_block, static_cast<std::uint32_t>(frames));

    plugin::Dsp& dsp = apply_settings();
    float peak = 0.0f;
    for (std::size_t start = 0; start < frames; start += input_chunk_frames) {
        const std::size_t m = std::min(input_chunk_frames, frames - start);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t at = (start + i) * c;
            const float l = to_float(block[at + route_.left]);
            const float r = to_float(block[at + route_.right]);
            buf_l_[i] = l;
            buf_r_[i] = r;
            // fmax passes over a NaN, so one never becomes the peak.
            peak = std::fmax(peak, std::fabs(l));
            peak = std::fmax(peak, std::fabs(r));
        }
        process_chunk(dsp, m);
    }
    total_ += frames;
    if (std::isfinite(peak)) raise_float_bits(shared_->in_peak_bits, peak);
    plugin::publish_meter(*shared_->stats, dsp, total_);
}

}  // namespace lathe::app
