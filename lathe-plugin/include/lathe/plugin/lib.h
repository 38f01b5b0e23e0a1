#pragma once
// The plug-in processor, shared by the CLAP and VST3 entries: one instance per
// plug-in instance. It turns the parameters into a threshold, an output mode
// and a protection level, runs host blocks through one of three `Dsp` units
// (one per protection level), reports the latency and publishes meter values.
//
// Threads: `initialize`, `load_state`, `save_state` and `on_main_thread` run on
// the host's main thread; `process` and `reset` on its audio thread. The audio
// thread never waits for the main thread: while a main-thread call holds the
// units (a rebuild or a state load), a block comes out silent instead.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/expected.h"
#include "lathe/model.h"
#include "lathe/plugin/dsp.h"
#include "lathe/plugin/host.h"
#include "lathe/plugin/params.h"
#include "lathe/plugin/ui_stats.h"

namespace lathe::plugin {

enum class AudioLayout : std::uint8_t { Stereo = 0, Mono = 1 };

OutputMode output_mode_from(const LatheParams& params) noexcept;
// Logs how well the engine supports a host's sample rate (nothing for 44.1
// and 48 kHz).
void log_rate_support(float sample_rate);

class Lathewell {
public:
    // The embedded detector model; a broken one stops the program.
    explicit Lathewell(Host& host);
    Lathewell(Host& host, Model model);
    Lathewell(const Lathewell&) = delete;
    Lathewell& operator=(const Lathewell&) = delete;

    std::shared_ptr<LatheParams> params() const noexcept { return params_; }
    std::shared_ptr<UiStats> ui_stats() const noexcept { return ui_stats_; }
    // The model's base threshold as stored, for the editor's readout.
    float base_threshold() const noexcept { return model_.post.threshold; }
    ParamSetter param_setter() noexcept { return ParamSetter(host_, *params_); }

    // Activation for a sample rate; the units are rebuilt only when the rate
    // changes. Always succeeds.
    bool initialize(AudioLayout layout, float sample_rate);
    // Clears the active unit's history.
    void reset() noexcept;
    // One host block, processed in place: channel 0 (and 1) of equal length;
    // further channels are left alone.
    void process(std::span<const std::span<float>> channels) noexcept;
    // One host block given as channel pointers, inputs and outputs possibly
    // the same: each output starts as its input (silence where the input is
    // missing) and the first two are then processed in place.
    void process_buffers(std::span<float* const> inputs, std::span<float* const> outputs,
                         std::size_t frames) noexcept;

    std::string save_state() const;
    // Restores a state document; a document that does not read changes nothing.
    Expected<void, std::string> load_state(std::string_view document);

    // The latency the host's latency query returns: the last one reported, 0
    // before the first activation.
    std::uint32_t latency() const noexcept { return latency_.load(std::memory_order_relaxed); }
    // Delivers the notices left for the main thread (latency changes).
    void on_main_thread() noexcept;
    // Main thread: switches at once to the unit the protection parameter now
    // names, as the next block would, and reports its latency.
    void follow_protection() noexcept;

private:
    struct Activation {
        AudioLayout layout;
        float sample_rate;
    };

    void report_latency(std::uint32_t samples) noexcept;
    void select_unit(std::size_t index, float threshold, OutputMode mode) noexcept;
    // With the units locked: selects the unit the protection parameter names
    // if it is another built one, and returns its latency to report.
    std::optional<std::uint32_t> follow_protection_locked(float threshold, OutputMode mode) noexcept;
    void reset_locked() noexcept;
    void process_channels(std::span<const std::span<float>> channels) noexcept;

    Host& host_;
    const Model model_;
    const std::shared_ptr<LatheParams> params_;
    const std::shared_ptr<UiStats> ui_stats_;

    // Guards the units and the block state below. The audio thread only ever
    // tries it.
    std::mutex units_mutex_;
    std::vector<Dsp> dsps_;
    std::size_t active_ = static_cast<std::size_t>(PercussionProtection::Extended);
    std::optional<std::uint32_t> pending_latency_;
    std::uint64_t total_ = 0;

    std::atomic<bool> has_units_{false};
    std::atomic<bool> reset_pending_{false};
    std::atomic<std::uint32_t> latency_{0};
    NoticeQueue notices_;

    // Main thread only.
    std::optional<Activation> last_activation_;
};

}  // namespace lathe::plugin
