#pragma once
// What the window tests ask of a format's test host, whatever the format: a
// plug-in instance whose editor opens as a child of a host window, served by
// the host's main loop, and the edits it reports to the host.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lathe::hosts {

// An X window id (X's `Window`), without X's headers and their macros.
using XWindowId = unsigned long;

// One step of an edit as the host receives it: 'b'egin, 'v'alue (with the
// host's value of the parameter) or 'e'nd, for the host's parameter id.
struct Edit {
    char step;
    std::uint32_t id;
    double value;
};

class EditorInstance {
public:
    virtual ~EditorInstance() = default;

    // Opens the editor as a child of `parent`; false when the plug-in refuses.
    virtual bool open(XWindowId parent) = 0;
    virtual void close() = 0;

    // What the open editor registered with the host's main loop.
    virtual std::vector<std::uint32_t> timer_periods_ms() const = 0;
    virtual std::vector<int> fds() const = 0;
    // The main loop's calls: a registered descriptor is readable; the timers are due.
    virtual void on_fd(int fd) = 0;
    virtual void on_timers() = 0;

    // The edits the host has received since the last call, in order.
    virtual std::vector<Edit> take_edits() = 0;
};

// A format's test host, for tables of window tests.
struct EditorHost {
    const char* name;
    // Empty when the plug-in loaded; otherwise why not.
    std::function<std::string()> load_error;
    std::function<std::unique_ptr<EditorInstance>()> create;
};

// The host's main loop for `seconds`, as a host's main thread runs it: polls
// the open editors' descriptors, calls each editor's timers at its period,
// and calls `each_turn` after every turn.
void run_main_loop(std::span<EditorInstance* const> editors, double seconds,
                   const std::function<void()>& each_turn = {});

}  // namespace lathe::hosts
