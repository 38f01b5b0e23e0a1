/*
 * Passes lines whose level is within the maximum to one process-wide sink, under a mutex. The sink
 * that set_up installs offers a line to the host scoped on the calling thread and falls back to
 * stderr. Until a sink is set, lines are dropped.
 */
#include "lathe/plugin/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lathe::plugin::log {
namespace {

struct Logger {
    std::mutex mutex;
    Sink sink;
    std::atomic<Level> max_level{Level::Info};
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// The host whose log takes the lines written on this thread.
thread_local const HostLog* scoped_host = nullptr;

void to_host_or_stderr(Level level, std::string_view, std::string_view line) {
    if (scoped_host == nullptr || !scoped_host->write(level, line)) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

}  // namespace

// Scopes nest by remembering the previous host, so they must end in reverse order on the thread
// that opened them, and the host log must outlive its scope.
ScopedHostLog::ScopedHostLog(const HostLog& host) noexcept : previous_(scoped_host) { scoped_host = &host; }

ScopedHostLog::~ScopedHostLog() { scoped_host = previous_; }

void set_up() {
    static std::once_flag once;
    // Runs once per process, so a later set_up does not replace a sink set in between.
    std::call_once(once, [] { set_sink(to_host_or_stderr); });
}

void set_sink(Sink sink) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.sink = std::move(sink);
}

void set_max_level(Level level) { logger().max_level.store(level, std::memory_order_relaxed); }

bool enabled(Level level) { return level <= logger().max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view line) {
    if (!enabled(level)) return;
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    // The sink runs with the mutex held; one that calls write or set_sink itself would lock it
    // twice.
    if (l.sink) l.sink(level, target, line);
}

}  // namespace lathe::plugin::log
