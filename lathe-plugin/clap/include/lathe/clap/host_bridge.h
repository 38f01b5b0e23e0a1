#pragma once
// The processor's view of a CLAP host: latency notices within what CLAP allows
// (the host's latency callback only while `activate` runs; while active, a
// restart request), parameter notices, and the editor's gestures carried to
// the host as output events of the next process or flush.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "lathe/clap/abi.h"
#include "lathe/plugin/host.h"
#include "lathe/plugin/log.h"
#include "lathe/ring.h"

namespace lathe::clap {

class HostBridge final : public plugin::Host, public plugin::log::HostLog {
public:
    explicit HostBridge(const clap::Host* host) noexcept;

    // Called at the end of the plug-in's `activate`, the only place where CLAP
    // lets the host's latency callback be called: tells the host of a latency
    // change it has not heard of yet.
    void announce_latency() noexcept;
    void set_active(bool active) noexcept { active_.store(active, std::memory_order_relaxed); }

    bool write(plugin::log::Level level, std::string_view line) const override;

    // Moves the editor's queued gestures into the host's output events.
    void push_gestures(const OutputEvents* out) noexcept;
    // Main thread: hands edits that waited to the queue once it has room.
    void retry_backlog() noexcept;

    void request_main_thread() noexcept override;
    void latency_changed(std::uint32_t samples) noexcept override;
    void params_changed() noexcept override;
    void editor_size_changed(plugin::EditorSize size) noexcept override;
    void begin_gesture(plugin::ParamId param) noexcept override;
    void gesture_value(plugin::ParamId param, double normalised) noexcept override;
    void end_gesture(plugin::ParamId param) noexcept override;

private:
    struct Gesture {
        std::uint16_t type;  // event_param_gesture_begin, _value or _end
        plugin::ParamId param;
        double normalised;
    };

    void queue_gesture(const Gesture& gesture) noexcept;

    const clap::Host* host_;
    const HostLatency* latency_ext_;
    const HostParams* params_ext_;
    const clap::HostLog* log_ext_;
    // A latency change the host has not heard of yet, because CLAP let us tell
    // it only in the next `activate`.
    bool latency_unannounced_ = false;
    std::atomic<bool> active_{false};

    // The editor's edits on their way to the host: filled on the main thread,
    // drained by process on the audio thread or by flush.
    Ring<Gesture, 64, Sharing::ProducerConsumer> gestures_;

    // What did not fit while the host was not draining the ring, per
    // parameter and in its order: a begin, the latest value (values of one
    // parameter collapse into the last), an end. A begin that follows a
    // waiting end joins the two edits into one, so that the host still sees
    // every edit opened and closed. Main thread only.
    struct Backlog {
        bool begin = false;
        bool has_value = false;
        double value = 0.0;
        bool end = false;
        bool empty() const noexcept { return !begin && !has_value && !end; }
    };
    std::array<Backlog, plugin::param_count> backlog_{};

    void hold_back(const Gesture& gesture) noexcept;
    // Moves what waits into the ring while it has room; false when some waits on.
    bool push_backlog() noexcept;
};

// The value a CLAP host sees for a parameter: a plain 0..1 for the continuous
// sensitivity, the step index for stepped ones (bypass 0..1, protection 0..2).
double clap_value(plugin::ParamId param, double normalised) noexcept;
double normalised_from_clap(plugin::ParamId param, double value) noexcept;

}  // namespace lathe::clap
