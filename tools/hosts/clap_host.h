#pragma once
// A small CLAP host for tests: loads a plug-in library with dlopen, reaches it
// only through `clap_entry`, and records what the plug-in asks of the host.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lathe/clap/abi.h"

namespace lathe::hosts {

// One loaded library with its entry initialised; deinit and dlclose on destruction.
class ClapLibrary {
public:
    // Empty with `error()` set when the library or its entry cannot be loaded.
    explicit ClapLibrary(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap::PluginEntry* entry() const noexcept { return entry_; }
    const clap::PluginFactory* factory() const noexcept;
    const std::string& error() const noexcept { return error_; }

private:
    void* handle_ = nullptr;
    const clap::PluginEntry* entry_ = nullptr;
    std::string error_;
};

// The host record handed to the plug-in, with the host extensions the plug-in
// may ask for (log, latency, params, thread-check) and counters of its calls.
class TestHost {
public:
    TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const clap::Host* host() const noexcept { return &host_; }

    // Calls into the plug-in made from this thread count as audio-thread calls.
    void set_audio_thread(std::thread::id id) noexcept { audio_thread_ = id; }

    std::atomic<int> restart_requests{0};
    std::atomic<int> callback_requests{0};
    std::atomic<int> latency_changed{0};
    std::atomic<int> param_rescans{0};

    // What the plug-in registered with the host's timer and descriptor
    // support; a test's loop calls the plug-in back for them. Unsupported
    // when `offer_timers` is false, as in hosts without the extensions.
    bool offer_timers = true;
    struct Timer {
        clap::Id id;
        std::uint32_t period_ms;
    };
    std::vector<Timer> timers;
    std::vector<int> fds;

    struct LogLine {
        clap::LogSeverity severity;
        std::string message;
    };
    std::vector<LogLine> log_lines() const;

private:
    static TestHost& self(const clap::Host* host) noexcept;
    static const void* get_extension(const clap::Host* host, const char* id);
    static void request_restart(const clap::Host* host);
    static void request_callback(const clap::Host* host);
    static void request_nothing(const clap::Host*) {}
    static void log(const clap::Host* host, clap::LogSeverity severity, const char* message);
    static void on_latency_changed(const clap::Host* host);
    static void rescan(const clap::Host* host, std::uint32_t flags);
    static void clear(const clap::Host*, clap::Id, std::uint32_t) {}
    static bool is_main_thread(const clap::Host* host);
    static bool is_audio_thread(const clap::Host* host);
    static bool register_timer(const clap::Host* host, std::uint32_t period_ms, clap::Id* id);
    static bool unregister_timer(const clap::Host* host, clap::Id id);
    static bool register_fd(const clap::Host* host, int fd, std::uint32_t flags);
    static bool modify_fd(const clap::Host*, int, std::uint32_t) { return true; }
    static bool unregister_fd(const clap::Host* host, int fd);

    clap::Host host_{};
    std::thread::id main_thread_;
    std::atomic<std::thread::id> audio_thread_{};
    mutable std::mutex log_mutex_;
    std::vector<LogLine> log_;
    clap::Id next_timer_ = 1;
};

// Owns one plug-in instance and destroys it when it goes.
struct PluginDeleter {
    void operator()(const clap::Plugin* plugin) const noexcept { plugin->destroy(plugin); }
};
using PluginHandle = std::unique_ptr<const clap::Plugin, PluginDeleter>;

// Looks up a plug-in extension with the expected record type.
template <class Extension>
const Extension* extension(const clap::Plugin* plugin, const char* id) {
    return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

// In-memory streams for state save and load. Both move at most `chunk_bytes`
// per call, so looping readers and writers can be checked.
class MemoryOutputStream {
public:
    // Takes at most `chunk_bytes` per call, and fails (returns -1) once it
    // holds `capacity_bytes`.
    explicit MemoryOutputStream(std::uint64_t chunk_bytes = UINT64_MAX,
                                std::uint64_t capacity_bytes = UINT64_MAX);
    const clap::OutputStream* stream() const noexcept { return &stream_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
    static std::int64_t write(const clap::OutputStream* stream, const void* buffer, std::uint64_t size);
    clap::OutputStream stream_{};
    std::vector<std::uint8_t> bytes_;
    std::uint64_t chunk_bytes_;
    std::uint64_t capacity_bytes_;
};

// A state stream as CLAP hosts store it: the length, unsigned 64-bit
// little-endian, then the document. `length` may differ from the document's.
std::vector<std::uint8_t> length_prefixed(std::string_view document, std::uint64_t length);

class MemoryInputStream {
public:
    MemoryInputStream(std::vector<std::uint8_t> bytes, std::uint64_t chunk_bytes);
    const clap::InputStream* stream() const noexcept { return &stream_; }

private:
    static std::int64_t read(const clap::InputStream* stream, void* buffer, std::uint64_t size);
    clap::InputStream stream_{};
    std::vector<std::uint8_t> bytes_;
    std::uint64_t chunk_bytes_;
    std::size_t pos_ = 0;
};

// A list of input events the host hands to process or flush.
class EventList {
public:
    EventList();
    void add_param_value(clap::Id param_id, double value, std::uint32_t time = 0);
    const clap::InputEvents* events() const noexcept { return &events_; }

private:
    static std::uint32_t size(const clap::InputEvents* list);
    static const clap::EventHeader* get(const clap::InputEvents* list, std::uint32_t index);
    clap::InputEvents events_{};
    std::vector<clap::EventParamValue> values_;
};

// Output events that the host accepts and drops.
const clap::OutputEvents* discarding_output_events() noexcept;

// Output events that the host keeps: parameter gestures and values.
class RecordingOutputEvents {
public:
    RecordingOutputEvents();
    const clap::OutputEvents* events() const noexcept { return &events_; }

    struct Event {
        std::uint16_t type;
        clap::Id param_id;
        double value;
    };
    std::vector<Event> received;

private:
    static bool try_push(const clap::OutputEvents* list, const clap::EventHeader* event);
    clap::OutputEvents events_{};
};

// One block through the C ABI: one input and one output port of one or two
// channels, which may share buffers (in place).
clap::ProcessStatus process_block(const clap::Plugin* plugin, std::span<const float* const> in,
                                  std::span<float* const> out, std::uint32_t frames,
                                  const EventList& events);

}  // namespace lathe::hosts
