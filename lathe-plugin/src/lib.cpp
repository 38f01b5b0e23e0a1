/*
 * Ties the parameters, the Dsp units and the host together. initialize builds the units and
 * selects one; process then tries the lock without waiting, applies the current parameters, runs
 * the active unit in place and publishes the meter. units_mutex_ guards the units, the active
 * index, the sample total and the pending latency. A latency change is found under the lock but
 * reported after its release, as a notice that on_main_thread turns into a host call.
 */
#include "lathe/plugin/lib.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "lathe/engine.h"
#include "lathe/flush_to_zero.h"
#include "lathe/saturate.h"
#include "lathe/text.h"
#include "lathe/plugin/log.h"
#include "lathe/plugin/state.h"

namespace lathe::plugin {
namespace {

// Length processed by a block: the one channel, or the shorter of the first two.
std::size_t block_length(std::span<const std::span<float>> channels) noexcept {
    if (channels.empty()) return 0;
    if (channels.size() == 1) return channels[0].size();
    return std::min(channels[0].size(), channels[1].size());
}

}  // namespace

OutputMode output_mode_from(const LatheParams& params) noexcept {
    return output_mode(params.bypass(), params.monitor() == MonitorMode::ClicksOnly);
}

void log_rate_support(float sample_rate) {
    const std::uint64_t factor = engine::rate_factor(sample_rate);
    switch (engine::rate_support(sample_rate)) {
    case engine::RateSupport::Native: return;
    case engine::RateSupport::ExperimentalDecimated:
        log::write(log::Level::Info,
                   fmt::format("Lathewell: {} Hz uses the experimental decimated detection path (factor {})",
                               text::positional_f32(sample_rate), factor));
        return;
    case engine::RateSupport::Unsupported: break;
    }
    // A factor of 1 means no decimation takes place, so the message has to differ from the one for
    // the decimated path.
    const std::string consequence =
        factor == 1 ? std::string("the 48 kHz model runs undecimated and detection quality is unvalidated")
                    : fmt::format("running the decimated path with factor {}, detection quality is unvalidated", factor);
    log::write(log::Level::Warn, fmt::format("Lathewell: {} Hz is not a supported sample rate (44.1/48 kHz native, "
                                             ">= 88.2 kHz experimental); {}",
                                             text::positional_f32(sample_rate), consequence));
}

Lathewell::Lathewell(Host& host) : Lathewell(host, Model::embedded()) {}

Lathewell::Lathewell(Host& host, Model model)
    : host_(host),
      model_(std::move(model)),
      params_(std::make_shared<LatheParams>()),
      ui_stats_(std::make_shared<UiStats>()) {}

bool Lathewell::initialize(AudioLayout layout, float sample_rate) {
    // Building engines takes long: it happens before the units are locked, and
    // the units replaced go only after the lock is released.
    std::vector<Dsp> units;
    // Units are kept when the rate is unchanged, though the selected one is still reset below.
    // Writing the test as a negated equality makes a NaN rate rebuild as well.
    const bool rebuild = !last_activation_ || !(last_activation_->sample_rate == sample_rate);
    if (rebuild) {
        log_rate_support(sample_rate);
        units = build_units(model_, sample_rate);
    }
    std::uint32_t latency = 0;
    {
        std::lock_guard lock(units_mutex_);
        if (rebuild) dsps_.swap(units);
        // Drops a latency left over from an earlier switch; otherwise a later block could report
        // it over the value read below.
        pending_latency_.reset();
        select_unit(static_cast<std::size_t>(params_->protection()),
                    threshold_for_sensitivity(params_->sensitivity(), model_.post.threshold),
                    output_mode_from(*params_));
        latency = saturate_u32(dsps_[active_].latency());
    }
    // Pairs with the acquire load in process, which uses the flag to choose between silence and
    // leaving the buffers alone when the lock is taken.
    has_units_.store(true, std::memory_order_release);
    last_activation_ = Activation{layout, sample_rate};
    report_latency(latency);
    return true;
}

// The caller holds units_mutex_ and passes an index within dsps_. The mode takes effect at once,
// without a fade, and the processed total starts again with the unit.
void Lathewell::select_unit(std::size_t index, float threshold, OutputMode mode) noexcept {
    active_ = index;
    dsps_[active_].activate(threshold, mode);
    total_ = 0;
}

std::optional<std::uint32_t> Lathewell::follow_protection_locked(float threshold, OutputMode mode) noexcept {
    const auto want = static_cast<std::size_t>(params_->protection());
    // The second test also covers the time before the first initialize, when there are no units.
    // An empty result means that no switch took place, not that the latency is zero.
    if (want == active_ || want >= dsps_.size()) return std::nullopt;
    // The new unit starts from an empty history; the one left keeps its state.
    select_unit(want, threshold, mode);
    return saturate_u32(dsps_[active_].latency());
}

void Lathewell::follow_protection() noexcept {
    std::optional<std::uint32_t> latency;
    {
        // This waits for the lock, unlike process; a block that arrives meanwhile finds it taken
        // and puts out silence.
        std::lock_guard lock(units_mutex_);
        latency = follow_protection_locked(
            threshold_for_sensitivity(params_->sensitivity(), model_.post.threshold), output_mode_from(*params_));
    }
    if (latency) report_latency(*latency);
}

void Lathewell::reset() noexcept {
    ScopedFlushToZero ftz;
    // Trying instead of waiting keeps the caller from blocking while another thread works on the
    // units.
    std::unique_lock lock(units_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The main thread holds the units; the next block resets them.
        reset_pending_.store(true, std::memory_order_relaxed);
        return;
    }
    reset_locked();
}

// The caller holds units_mutex_. With no units built yet only the total is cleared.
void Lathewell::reset_locked() noexcept {
    if (active_ < dsps_.size()) dsps_[active_].reset();
    total_ = 0;
}

void Lathewell::process(std::span<const std::span<float>> channels) noexcept {
    ScopedFlushToZero ftz;
    std::optional<std::uint32_t> latency;
    {
        std::unique_lock lock(units_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            // The units are being rebuilt or reset: rather than wait, put out
            // the silence that a freshly reset unit would give anyway.
            if (has_units_.load(std::memory_order_acquire)) {
                const std::size_t n = block_length(channels);
                // Only the first two channels are silenced, and only for the length that would
                // have been processed; further channels are left alone, as in the normal path.
                for (std::size_t c = 0; c < std::min<std::size_t>(channels.size(), 2); ++c)
                    std::fill_n(channels[c].begin(), n, 0.0f);
            }
            return;
        }
        // The exchange takes and clears the request in one step, so one deferred reset is carried
        // out once. It comes before the audio so that this block already starts from an empty
        // history.
        if (reset_pending_.exchange(false, std::memory_order_relaxed)) reset_locked();
        process_channels(channels);
        // Moved out under the lock and reported below, after the scope has released it.
        latency = std::exchange(pending_latency_, std::nullopt);
    }
    if (latency) report_latency(*latency);
}

// Each output is first filled from its input, or with silence if that is missing or null, and then
// processed in place. Copying goes channel by channel, so an output must not share memory with the
// input of a later channel. Outputs past the second get the copy but no processing.
void Lathewell::process_buffers(std::span<float* const> inputs, std::span<float* const> outputs,
                                std::size_t frames) noexcept {
    for (std::size_t c = 0; c < outputs.size(); ++c) {
        float* out = outputs[c];
        const float* in = c < inputs.size() ? inputs[c] : nullptr;
        if (in == nullptr) {
            std::fill_n(out, frames, 0.0f);
        } else if (in != out) {
            std::copy_n(in, frames, out);
        }
    }
    std::array<std::span<float>, 2> channels;
    const std::size_t count = std::min(outputs.size(), channels.size());
    for (std::size_t c = 0; c < count; ++c) channels[c] = {outputs[c], frames};
    process(std::span<const std::span<float>>(channels.data(), count));
}

void Lathewell::process_channels(std::span<const std::span<float>> channels) noexcept {
    const float threshold = threshold_for_sensitivity(params_->sensitivity(), model_.post.threshold);
    const OutputMode mode = output_mode_from(*params_);
    // Protection comes first, so that the settings below reach the unit that is now active. After
    // a switch select_unit has already applied them, and set_mode then returns early without
    // starting a fade.
    if (const auto latency = follow_protection_locked(threshold, mode)) pending_latency_ = latency;
    // Without units the audio passes through unchanged and the meter is not updated.
    if (active_ >= dsps_.size()) return;
    Dsp& unit = dsps_[active_];
    unit.set_threshold(threshold);
    unit.set_mode(mode);

    const std::size_t n = block_length(channels);
    if (channels.size() == 1) {
        process_mono(unit, channels[0]);
    } else if (channels.size() >= 2) {
        process_stereo(unit, channels[0], channels[1]);
    }
    total_ += n;
    publish_meter(*ui_stats_, unit, total_);
}

void Lathewell::report_latency(std::uint32_t samples) noexcept {
    // The exchange lets only a changed value through, so repeating the same latency does not wake
    // the host. The value is stored before the notice is posted, because the notice carries no
    // number and the main thread has to ask for it.
    if (latency_.exchange(samples, std::memory_order_relaxed) == samples) return;
    notices_.post(Notice::LatencyChanged);
    host_.request_main_thread();
}

void Lathewell::on_main_thread() noexcept {
    // Notices form a bit mask, so several latency changes before this call lead to one host call
    // with the value current at that time.
    const std::uint32_t notices = notices_.take();
    if (notices & static_cast<std::uint32_t>(Notice::LatencyChanged)) host_.latency_changed(latency());
}

std::string Lathewell::save_state() const { return write_state(*params_); }

Expected<void, std::string> Lathewell::load_state(std::string_view document) {
    auto state = read_state(document);
    // A document that cannot be read returns its error here, before any parameter has changed.
    if (!state) return unexpected(std::move(state).error());
    apply_state(*state, *params_);
    // The rate is the one already in use, so no engines are rebuilt; initialize only selects the
    // unit for the loaded protection. Before the first activation there is nothing to redo, as
    // initialize reads the parameters itself.
    if (last_activation_) {
        initialize(last_activation_->layout, last_activation_->sample_rate);
        reset();
    }
    host_.params_changed();
    host_.editor_size_changed(params_->editor_size());
    return {};
}

}  // namespace lathe::plugin
