#pragma once
// The output callback's state: plays the repaired frames from the ring at
// the output device's pace. The output clock may differ from the input's,
// slightly or by a whole nominal ratio, so the ring's fill level is held near
// a target by trimming the resampling ratio by at most 1,000 ppm; a backlog
// far beyond the target is thrown away, and after running dry the output
// waits, silent, for the target again. A four-point Catmull-Rom cubic reads
// between frames. When input and output are one device at one rate (locked)
// the ratio stays exactly 1 and the engine's samples pass unaltered.
//
// The trim is a proportional-integral control of the smoothed fill level:
// the integral learns the clocks' offset and is kept across underruns and
// resynchronisations, so a restart plays at the learned ratio at once and an
// offset of up to the full 1,000 ppm is held with no level left over. Nothing
// here allocates, locks or reports an error.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

#include "lathe/app/devices.h"
#include "lathe/app/sample_ring.h"
#include "lathe/app/shared.h"
#include "lathe/flush_to_zero.h"
#include "lathe/saturate.h"

namespace lathe::app {

namespace rate_match {
// The ring aims at 5 ms of input plus twice the larger of one output block
// (in input frames) and the largest input block.
inline constexpr double base_target_seconds = 0.005;
// More than 250 ms of input above the target is thrown away.
inline constexpr double resync_margin_seconds = 0.25;
// Share of the new fill level taken into the smoothed level per callback.
inline constexpr double level_smoothing = 0.05;
// The trim, and the integral within it, stay within +-1,000 ppm.
inline constexpr double trim_limit = 0.001;
}  // namespace rate_match

// Ratio trim per second of level error, and the integral's growth per second
// of level error per second. With these the level settles within a minute,
// critically damped, and is held to the target whatever the clocks' offset.
struct RateGains {
    double proportional = 0.1;
    double integral = 0.02;
};

// One output value in the stream's format: integers scaled by 2^15 or 2^31,
// truncated towards zero and saturated; not a number gives 0.
template <class Sample>
Sample from_float(float v) noexcept {
    if constexpr (std::is_same_v<Sample, float>) {
        return v;
    } else {
        using Limits = std::numeric_limits<Sample>;
        // Scaling by a power of two is exact, so the double holds the float's product.
        const std::int64_t whole = to_i64_saturating(static_cast<double>(v) * -static_cast<double>(Limits::min()));
        return static_cast<Sample>(std::clamp<std::int64_t>(whole, Limits::min(), Limits::max()));
    }
}

class OutputSide {
public:
    struct Frame {
        float left = 0.0f;
        float right = 0.0f;
    };

    OutputSide(std::shared_ptr<Shared> shared, SampleRing::Consumer consumer, std::size_t channels,
               std::uint32_t in_rate, std::uint32_t out_rate, bool locked, audio::Route route,
               RateGains gains = {});

    // Fills one block of interleaved samples completely.
    template <class Sample>
    void process(std::span<Sample> block) noexcept;

    double ratio() const noexcept { return ratio_; }
    double level() const noexcept { return level_; }
    bool running() const noexcept { return running_; }
    double frac() const noexcept { return frac_; }
    // Frames taken from the ring to be played, and thrown away by resyncs.
    std::uint64_t frames_taken() const noexcept { return taken_; }
    std::uint64_t frames_discarded() const noexcept { return discarded_; }

private:
    // Resynchronises, steers the ratio or starts playing, for a block of `frames`.
    void control(std::size_t frames) noexcept;
    // The interpolated frame at the read position, then steps the position on.
    Frame next_frame() noexcept;
    bool take_frame(Frame& frame) noexcept;
    void publish() noexcept;

    std::shared_ptr<Shared> shared_;
    SampleRing::Consumer consumer_;
    std::size_t channels_;
    double in_rate_;
    double out_rate_;
    double raw_ratio_;
    double nominal_;
    std::array<Frame, 4> history_{};  // p0 oldest .. p3 newest
    double frac_ = 0.0;
    double ratio_;
    double level_ = 0.0;
    double integral_ = 0.0;
    std::uint64_t underruns_ = 0;
    std::uint64_t resyncs_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t discarded_ = 0;
    RateGains gains_;
    bool locked_;
    bool running_ = false;
    audio::Route route_;
};

template <class Sample>
void OutputSide::process(std::span<Sample> block) noexcept {
    const ScopedFlushToZero flush_to_zero;
    shared_->out_callbacks.fetch_add(1, std::memory_order_relaxed);
    const std::size_t ch = channels_ == 0 ? 1 : channels_;
    const std::size_t frames = block.size() / ch;
    control(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const Frame y = running_ ? next_frame() : Frame{};
        const std::span<Sample> frame = block.subspan(f * ch, ch);
        std::fill(frame.begin(), frame.end(), Sample{});
        if (route_.mono()) {
            frame[route_.left] = from_float<Sample>((y.right + y.left) * 0.5f);
        } else {
            frame[route_.left] = from_float<Sample>(y.left);
            frame[route_.right] = from_float<Sample>(y.right);
        }
    }
    publish();
}

}  // namespace lathe::app
