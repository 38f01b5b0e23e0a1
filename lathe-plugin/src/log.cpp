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

}  // namespace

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
    if (l.sink) {
        l.sink(level, target, line);
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

}  // namespace lathe::plugin::log
