/*
 * Runs input audio through a Dsp unit and into the ring, under the settings held in Shared.
 * apply_settings picks the unit and returns it with threshold and mode set; process_chunk runs it
 * over the samples already in buf_l_ and buf_r_, and push_frames interleaves the result into the
 * ring.
 */
#include "lathe/app/input_side.h"

#include <utility>

#include "lathe/plugin/params.h"

namespace lathe::app {

void push_frames(SampleRing::Producer& producer, std::span<const float> left, std::span<const float> right,
                 Shared& shared) noexcept {
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Both samples of a frame go in or neither does, so left and right keep their places in
        // the ring. A full ring costs one counted overflow per dropped frame, not per sample.
        if (producer.free_slots() < 2) {
            shared.overflows.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        producer.push(left[i]);
        producer.push(right[i]);
    }
}

InputSide::InputSide(std::shared_ptr<Shared> shared, std::vector<plugin::Dsp> dsps, SampleRing::Producer producer,
                     std::size_t channels, float base_threshold, audio::Route route)
    : shared_(std::move(shared)),
      dsps_(std::move(dsps)),
      buf_l_(input_chunk_frames),
      buf_r_(input_chunk_frames),
      producer_(std::move(producer)),
      channels_(channels),
      base_threshold_(base_threshold),
      route_(route) {}

plugin::Dsp& InputSide::apply_settings() noexcept {
    const Shared& s = *shared_;
    const float threshold =
        plugin::threshold_for_sensitivity(s.sensitivity.load(std::memory_order_relaxed), base_threshold_);
    const plugin::OutputMode mode = plugin::output_mode(s.bypass.load(std::memory_order_relaxed) != 0,
                                                        s.monitor.load(std::memory_order_relaxed) == 1);
    // Needs at least one unit, as size() - 1 wraps on an empty vector. With three units a stored 7
    // gives index 2.
    const std::size_t wanted =
        std::min<std::size_t>(s.protection.load(std::memory_order_relaxed), dsps_.size() - 1);
    if (active_ != wanted) {
        // The unit left behind keeps its state until it is chosen again.
        active_ = wanted;
        dsps_[wanted].activate(threshold, mode);
        total_ = 0;
    }
    plugin::Dsp& dsp = dsps_[wanted];
    dsp.set_threshold(threshold);
    dsp.set_mode(mode);
    return dsp;
}

// frames must not exceed input_chunk_frames, the length of both buffers.
void InputSide::process_chunk(plugin::Dsp& dsp, std::size_t frames) noexcept {
    const std::span<float> left = std::span(buf_l_).first(frames);
    const std::span<float> right = std::span(buf_r_).first(frames);
    if (route_.mono()) {
        plugin::process_mono(dsp, left);
        std::copy(left.begin(), left.end(), right.begin());
    } else {
        plugin::process_stereo(dsp, left, right);
    }
    push_frames(producer_, left, right, *shared_);
}

}  // namespace lathe::app
