#pragma once
// The CLAP gui of one plug-in instance: the faceplate embedded in the host's
// X11 window. The window is driven on the host's main thread by the host's
// timer (timer-support) and by the host watching the window's X connection
// (posix-fd-support); it runs no loop of its own, so a host without timer
// support gets no gui.
#include <cstdint>
#include <memory>

#include "lathe/clap/abi.h"
#include "lathe/plugin/host.h"
#include "lathe/x11/plugin_editor.h"

namespace lathe::clap {

class Gui {
public:
    Gui(const Host* host, std::unique_ptr<editor::PluginEditor> editor) noexcept;
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    static bool is_api_supported(const char* api, bool is_floating) noexcept;
    bool create(const char* api, bool is_floating) noexcept;
    void destroy() noexcept;
    bool get_size(std::uint32_t* width, std::uint32_t* height) const noexcept;
    // Fixed size: only the size the editor has is accepted.
    bool set_size(std::uint32_t width, std::uint32_t height) const noexcept;
    bool set_parent(const Window* window, plugin::ParamSetter setter) noexcept;
    void on_timer(Id timer_id) noexcept;
    void on_fd(int fd) noexcept;

private:
    void close_window() noexcept;

    const Host* host_;
    const HostTimerSupport* timers_;
    const HostPosixFdSupport* fds_;
    std::unique_ptr<editor::PluginEditor> editor_;
    bool created_ = false;
    Id timer_id_ = invalid_id;
    int watched_fd_ = -1;
};

}  // namespace lathe::clap
