#pragma once
// The plug-in's log. Lines go to a sink that the plug-in entries may point at
// the host's log; until then they go to stderr.
#include <functional>
#include <string_view>

namespace lathe::plugin::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// The target every line of the plug-in is written under.
inline constexpr std::string_view target = "lathe_plugin";

using Sink = std::function<void(Level level, std::string_view target, std::string_view line)>;

// Replaces the sink; an empty one restores stderr.
void set_sink(Sink sink);
// Lines above this level are dropped (Info by default).
void set_max_level(Level level);
bool enabled(Level level);
void write(Level level, std::string_view line);

}  // namespace lathe::plugin::log
