#pragma once
// What the processor and the editor need from a plug-in host, whatever the
// plug-in format: the CLAP and VST3 entries each implement `Host` over their
// host's callbacks.
#include <atomic>
#include <cstdint>

#include "lathe/plugin/params.h"

namespace lathe::plugin {

class Host {
public:
    virtual ~Host() = default;

    // Asks the host to run `Lathewell::on_main_thread` soon. Called from any
    // thread, the audio thread included: it must neither block nor allocate.
    virtual void request_main_thread() noexcept = 0;

    // Main thread: the latency that the host's latency query now returns
    // differs from the one it returned before.
    virtual void latency_changed(std::uint32_t samples) noexcept = 0;

    // Main thread: parameter values changed behind the host's back (a state
    // load); the host and an open editor should read them again.
    virtual void params_changed() noexcept = 0;

    // Main thread: an open editor window should take this size (a state load).
    virtual void editor_size_changed(EditorSize size) noexcept = 0;

    // Main thread, from the editor: one edit of a parameter, reported to the
    // host as the start of a gesture, new normalised values and its end.
    virtual void begin_gesture(ParamId param) noexcept = 0;
    virtual void gesture_value(ParamId param, double normalised) noexcept = 0;
    virtual void end_gesture(ParamId param) noexcept = 0;
};

// Notices the audio thread leaves for the main thread; a fixed set of bits,
// so posting never allocates and repeated posts collapse into one.
enum class Notice : std::uint32_t { LatencyChanged = 1u << 0 };

class NoticeQueue {
public:
    void post(Notice notice) noexcept {
        bits_.fetch_or(static_cast<std::uint32_t>(notice), std::memory_order_acq_rel);
    }
    // Takes every posted notice at once.
    std::uint32_t take() noexcept { return bits_.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint32_t> bits_{0};
};

// The editor's way to change a parameter: sets the value the audio thread
// reads and tells the host about the edit.
class ParamSetter {
public:
    ParamSetter(Host& host, LatheParams& params) noexcept : host_(host), params_(params) {}

    void begin(ParamId param) const noexcept { host_.begin_gesture(param); }
    void set_normalised(ParamId param, double normalised) const noexcept;
    void end(ParamId param) const noexcept { host_.end_gesture(param); }

private:
    Host& host_;
    LatheParams& params_;
};

}  // namespace lathe::plugin
