#pragma once
// The processor's view of a VST3 host. VST3 lets a plug-in call its host only
// on the main thread, so nothing here runs on the audio thread: what the
// processor reports (a new latency, restored parameter values) is collected
// and handed to the host's component handler in one restartComponent at the
// end of the main-thread call that produced it, once that call's work is done
// and no lock is held, because hosts react inside restartComponent (a latency
// change makes them deactivate and reactivate the plug-in on the spot). The
// editor's edits wait in a queue for the same moment, so that no host call
// happens while a frame holds the faceplate.
#include <cstdint>

#include "lathe/ring.h"

#include "lathe/plugin/host.h"
#include "lathe/vst3/abi.h"

namespace lathe::vst3 {

class HostBridge final : public plugin::Host {
public:
    HostBridge() = default;
    ~HostBridge() override;
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;

    // Keeps a reference to the host's handler (null lets the old one go).
    void set_handler(ComponentHandler* handler) noexcept;
    // A latency change means something to the host only while the plug-in is
    // active; on activation the host reads the latency itself.
    void set_active(bool active) noexcept;
    bool active() const noexcept { return active_; }

    // Main thread: tells the host what has been collected since the last call.
    void deliver() noexcept;

    // The audio thread's notices wait for the next main-thread call.
    void request_main_thread() noexcept override {}
    void latency_changed(std::uint32_t samples) noexcept override;
    void params_changed() noexcept override;
    void editor_size_changed(plugin::EditorSize size) noexcept override;
    void begin_gesture(plugin::ParamId param) noexcept override;
    void gesture_value(plugin::ParamId param, double normalised) noexcept override;
    void end_gesture(plugin::ParamId param) noexcept override;

private:
    enum class EditStep : std::uint8_t { Begin, Value, End };
    struct Edit {
        EditStep step;
        plugin::ParamId param;
        double normalised;
    };
    // Far more than one frame's edits; a full queue is delivered at once.
    static constexpr std::size_t edit_capacity = 256;

    void queue(const Edit& edit) noexcept;
    void deliver_edits() noexcept;

    ComponentHandler* handler_ = nullptr;
    Ring<Edit, edit_capacity> edits_;
    std::int32_t pending_restart_ = 0;
    bool active_ = false;
};

}  // namespace lathe::vst3
