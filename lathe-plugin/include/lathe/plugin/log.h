#pragma once
// The plug-in's log. Nothing is written until a format entry of the library
// sets the log up for the process (`set_up`); from then on a line goes to the
// host's own log when the writing thread works for a host that keeps one
// (`ScopedHostLog`), else to stderr.
#include <functional>
#include <string_view>

namespace lathe::plugin::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// The target every line of the plug-in is written under.
inline constexpr std::string_view target = "lathe_plugin";

using Sink = std::function<void(Level level, std::string_view target, std::string_view line)>;

// A host's own log, as a format entry reaches it.
class HostLog {
public:
    // Writes one line; false when the host keeps no log.
    virtual bool write(Level level, std::string_view line) const = 0;

protected:
    ~HostLog() = default;
};

// Routes the lines written on this thread to a host's log for the scope (an
// instance's activation and state loads, where the rate is logged).
class ScopedHostLog {
public:
    explicit ScopedHostLog(const HostLog& host) noexcept;
    ~ScopedHostLog();
    ScopedHostLog(const ScopedHostLog&) = delete;
    ScopedHostLog& operator=(const ScopedHostLog&) = delete;

private:
    const HostLog* previous_;
};

// Sets the log up for the process: the hosts' logs, else stderr. Every format
// entry calls it; only the first call does anything.
void set_up();

// Replaces where lines go (tests watch the log this way); an empty sink
// writes nothing.
void set_sink(Sink sink);
// Lines above this level are dropped (Info by default).
void set_max_level(Level level);
bool enabled(Level level);
void write(Level level, std::string_view line);

}  // namespace lathe::plugin::log
