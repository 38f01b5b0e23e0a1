/*
 * Plays stereo frames from a sample ring at the output's rate, interpolating between them and
 * trimming the speed so that the ring's level stays near a target. control judges the level for a
 * block, starts playback once enough is stored and sets ratio_; next_frame then advances by ratio_
 * for each output frame and draws input through take_frame. When the ring runs dry next_frame
 * clears running_, which only control sets again. publish copies the totals and the current trim
 * into the shared cells.
 */
#include "lathe/app/output_side.h"

#include <utility>

namespace lathe::app {

using namespace rate_match;

// Ratios are input frames per output frame: 48000 into 44100 gives about 1.088. Members initialise
// in declaration order, so raw_ratio_ must be declared before nominal_, and nominal_ before
// ratio_.
OutputSide::OutputSide(std::shared_ptr<Shared> shared, SampleRing::Consumer consumer, std::size_t channels,
                       std::uint32_t in_rate, std::uint32_t out_rate, bool locked, audio::Route route,
                       RateGains gains)
    : shared_(std::move(shared)),
      consumer_(std::move(consumer)),
      channels_(channels),
      in_rate_(in_rate),
      out_rate_(out_rate),
      raw_ratio_(double(in_rate) / double(out_rate)),
      nominal_(locked ? 1.0 : raw_ratio_),
      ratio_(nominal_),
      gains_(gains),
      locked_(locked),
      route_(route) {}

void OutputSide::control(std::size_t frames) noexcept {
    const double largest_in_block = shared_->max_in_block.load(std::memory_order_relaxed);
    // Room for two of the larger block, in input frames: 512 output frames at equal rates against
    // a largest input block of 1024 give 2048.
    const double headroom = 2.0 * std::max(double(frames) * raw_ratio_, largest_in_block);
    const double target = base_target_seconds * in_rate_ + headroom;
    const double available = double(consumer_.stored() / 2);

    if (!running_) {
        if (available >= target) {
            running_ = true;
            // Seeding the level avoids smoothing up from a stale one, and integral_ keeps the trim
            // learned before an underrun.
            level_ = available;
            ratio_ = (integral_ + 1.0) * nominal_;
        }
        return;
    }
    if (available > resync_margin_seconds * in_rate_ + target) {
        // Throw the backlog away down to the target; ratio and position stay.
        auto excess = static_cast<std::uint64_t>(available - target);
        Frame dropped;
        while (excess-- > 0 && take_frame(dropped)) ++discarded_;
        ++resyncs_;
        // The smoothed level restarts at the target, so the discarded backlog does not go on
        // pushing the ratio.
        level_ = target;
        return;
    }
    if (locked_) return;
    level_ = (available - level_) * level_smoothing + level_;
    const double error = (level_ - target) / in_rate_;  // seconds of input above the target
    const double elapsed = out_rate_ > 0.0 ? double(frames) / out_rate_ : 0.0;
    // Clamping the integral itself stops a lasting error from winding it up; the sum is clamped
    // again below. A level above the target raises the ratio, which drains the ring faster.
    integral_ = std::clamp(integral_ + gains_.integral * error * elapsed, -trim_limit, trim_limit);
    const double x = std::clamp(error * gains_.proportional + integral_, -trim_limit, trim_limit);
    ratio_ = (x + 1.0) * nominal_;
}

// Takes both samples or neither, so left and right cannot slip out of step.
bool OutputSide::take_frame(Frame& frame) noexcept {
    if (consumer_.stored() < 2) return false;
    consumer_.pop(frame.left);
    consumer_.pop(frame.right);
    return true;
}

OutputSide::Frame OutputSide::next_frame() noexcept {
    // These are references into history_, so y has to be computed before the loop shifts it.
    const auto& [p0, p1, p2, p3] = history_;
    Frame y = p1;
    // At the frame itself the cubic is p1; taking it as it stands keeps a
    // locked run bit for bit, negative zeros and infinite neighbours included.
    if (frac_ != 0.0) {
        const auto t = static_cast<float>(frac_);
        const auto cubic = [t](float q0, float q1, float q2, float q3) {
            const float a = (q1 - q2) * 1.5f + (q3 - q0) * 0.5f;
            const float b = (2.0f * q2 + (q0 - 2.5f * q1)) - 0.5f * q3;
            const float c = (q2 - q0) * 0.5f;
            return ((a * t + b) * t + c) * t + q1;
        };
        y.left = cubic(p0.left, p1.left, p2.left, p3.left);
        y.right = cubic(p0.right, p1.right, p2.right, p3.right);
    }

    frac_ += ratio_;
    // At ratio 1.5 from 0, the first call takes one frame and leaves 0.5; the next reaches 2.0 and
    // takes two.
    while (frac_ >= 1.0) {
        Frame newest;
        if (!take_frame(newest)) {
            // Ran dry: silence until the target is reached again.
            running_ = false;
            ++underruns_;
            frac_ = 0.0;
            break;
        }
        history_ = {history_[1], history_[2], history_[3], newest};
        ++taken_;
        frac_ -= 1.0;
    }
    return y;
}

void OutputSide::publish() noexcept {
    shared_->underruns.store(underruns_, std::memory_order_relaxed);
    shared_->resyncs.store(resyncs_, std::memory_order_relaxed);
    shared_->clock_trim_ppm.store(static_cast<float>((ratio_ / raw_ratio_ - 1.0) * 1'000'000.0),
                                  std::memory_order_relaxed);
}

}  // namespace lathe::app
