#pragma once
// A small VST3 host for tests: loads a module's library with dlopen, calls
// ModuleEntry and GetPluginFactory, and reaches the plug-in only through the
// binary interface; the host-side objects it hands over record what the
// plug-in asks of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lathe/vst3/abi.h"

namespace lathe::hosts {

// The table behind an interface pointer.
template <class Table>
const Table& table_of(void* iface) noexcept {
    return *static_cast<vst3::Interface<Table>*>(iface)->table;
}

// queryInterface through any interface pointer; null when it answers no.
void* query(void* iface, const vst3::Tuid& iid);
std::uint32_t add_ref(void* iface);
std::uint32_t release(void* iface);

// One loaded module; ModuleExit (once entered) and dlclose on destruction.
class Vst3Module {
public:
    enum class Entry { Module, None };
    // Loads the library and, unless told not to, calls ModuleEntry. Empty,
    // with `error()` set, when the library or its entry points cannot be loaded.
    explicit Vst3Module(const std::string& path, Entry entry = Entry::Module);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    bool loaded() const noexcept { return get_factory_ != nullptr; }
    const std::string& error() const noexcept { return error_; }
    // A new factory, whose one reference the caller owns.
    vst3::PluginFactory* new_factory() const { return get_factory_(); }
    // Calls an entry function that takes the module: "ModuleEntry" or "bundleEntry".
    bool enter(const char* function);

private:
    using GetFactory = vst3::PluginFactory* (*)();
    using ExitFunction = bool (*)();
    void* handle_ = nullptr;
    GetFactory get_factory_ = nullptr;
    ExitFunction module_exit_ = nullptr;
    bool entered_ = false;
    std::string error_;
};

// UTF-16 text of a fixed field, as UTF-8.
std::string text_of(const vst3::Char16* field, std::size_t units);
std::u16string utf16(std::string_view ascii);

// The host's component handler: records restarts and edits, and may react to
// a restart as a host does (Ardour reactivates the plug-in inside the call).
class RecordingHandler {
public:
    RecordingHandler();
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;

    vst3::ComponentHandler* handler() noexcept { return &iface_; }

    struct Restart {
        std::int32_t flags;
        std::thread::id thread;
    };
    std::vector<Restart> restarts;
    std::function<void(std::int32_t flags)> on_restart;
    // The edits the plug-in reported: 'b'egin, 'v'alue, 'e'nd.
    struct Edit {
        char step;
        vst3::ParamId id;
        vst3::ParamValue value;
    };
    std::vector<Edit> edits;
    // References the plug-in holds.
    std::atomic<int> references{0};

private:
    struct Iface : vst3::ComponentHandler {
        RecordingHandler* owner;
    };
    static RecordingHandler& self(void* iface) noexcept { return *static_cast<Iface*>(iface)->owner; }
    Iface iface_;
};

// An in-memory IBStream that moves at most `chunk_bytes` per call and fails
// writes past `capacity_bytes`.
class MemoryStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}, std::size_t position = 0,
                          std::int32_t chunk_bytes = INT32_MAX, std::size_t capacity_bytes = SIZE_MAX);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    vst3::BStream* stream() noexcept { return &iface_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    std::size_t position() const noexcept { return position_; }

private:
    struct Iface : vst3::BStream {
        MemoryStream* owner;
    };
    static MemoryStream& self(void* iface) noexcept { return *static_cast<Iface*>(iface)->owner; }
    Iface iface_;
    std::vector<std::uint8_t> bytes_;
    std::size_t position_;
    std::int32_t chunk_bytes_;
    std::size_t capacity_bytes_;
};

// The parameter changes a host hands to process: one queue per parameter.
class ParamChangeList {
public:
    ParamChangeList();
    ParamChangeList(const ParamChangeList&) = delete;
    ParamChangeList& operator=(const ParamChangeList&) = delete;

    void add(vst3::ParamId id, std::int32_t offset, vst3::ParamValue value);
    vst3::ParameterChanges* changes() noexcept { return &iface_; }

private:
    struct Queue {
        struct Iface : vst3::ParamValueQueue {
            Queue* owner;
        } iface;
        vst3::ParamId id;
        std::vector<std::pair<std::int32_t, vst3::ParamValue>> points;
    };
    struct Iface : vst3::ParameterChanges {
        ParamChangeList* owner;
    };
    static ParamChangeList& self(void* iface) noexcept { return *static_cast<Iface*>(iface)->owner; }
    static Queue& queue(void* iface) noexcept { return *static_cast<Queue::Iface*>(iface)->owner; }
    Iface iface_;
    std::vector<std::unique_ptr<Queue>> queues_;
};

// The host's IPlugFrame, offering a run loop (IRunLoop) unless told not to;
// a test's loop calls the registered handlers back.
class HostFrame {
public:
    explicit HostFrame(bool offer_run_loop = true);
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    vst3::PlugFrame* frame() noexcept { return &frame_; }

    struct Timer {
        vst3::TimerHandler* handler;
        std::uint64_t period_ms;
    };
    std::vector<Timer> timers;
    std::vector<std::pair<vst3::EventHandler*, int>> handlers;

private:
    struct FrameIface : vst3::PlugFrame {
        HostFrame* owner;
    };
    struct LoopIface : vst3::RunLoop {
        HostFrame* owner;
    };
    static HostFrame& of_frame(void* iface) noexcept { return *static_cast<FrameIface*>(iface)->owner; }
    static HostFrame& of_loop(void* iface) noexcept { return *static_cast<LoopIface*>(iface)->owner; }
    bool offer_run_loop_;
    FrameIface frame_;
    LoopIface loop_;
};

// One plug-in instance seen through its component, processor and controller
// interfaces; terminated and released on destruction.
class Vst3Instance {
public:
    // Creates the instance through the factory and initialises it.
    explicit Vst3Instance(vst3::PluginFactory* factory, RecordingHandler* handler = nullptr);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    bool valid() const noexcept { return component != nullptr && processor != nullptr && controller != nullptr; }

    const vst3::ComponentTable& c() const { return table_of<vst3::ComponentTable>(component); }
    const vst3::AudioProcessorTable& p() const { return table_of<vst3::AudioProcessorTable>(processor); }
    const vst3::EditControllerTable& e() const { return table_of<vst3::EditControllerTable>(controller); }

    // setupProcessing at a rate (32-bit samples), then setActive(true).
    vst3::TResult activate(double rate, std::int32_t max_block = 512);
    vst3::ParamValue value(vst3::ParamId id) const { return e().get_param_normalized(controller, id); }
    std::vector<std::uint8_t> saved_state() const;

    void* component = nullptr;
    void* processor = nullptr;
    void* controller = nullptr;
};

// One block through process with separate input and output buffers, 32-bit.
vst3::TResult process_block(const Vst3Instance& plugin, std::span<float* const> inputs,
                            std::span<float* const> outputs, std::int32_t frames,
                            vst3::ParameterChanges* changes = nullptr);

}  // namespace lathe::hosts
