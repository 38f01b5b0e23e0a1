/*
 * Hosts the plug-in's editor inside an X11 window that the host supplies. Creating the GUI only
 * marks it as created; the editor's window opens when a parent arrives, and from then on a host
 * timer, and a descriptor watch where the host offers one, drive it. Closing gives both
 * registrations back before the editor closes, and the same path serves destruction, a change of
 * parent and a failed timer registration.
 */
#include "lathe/clap/gui.h"

#include <cstring>
#include <exception>

namespace lathe::clap {
namespace {

// About 30 frames a second: the meters move smoothly, and far more often than
// the at most 250 ms between frames that the faceplate needs.
constexpr std::uint32_t frame_period_ms = 30;

template <class Extension>
const Extension* host_extension(const Host* host, const char* id) noexcept {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const Extension*>(host->get_extension(host, id));
}

}  // namespace

Gui::Gui(const Host* host, std::unique_ptr<editor::PluginEditor> editor) noexcept
    : host_(host),
      timers_(host_extension<HostTimerSupport>(host, ext_timer_support)),
      fds_(host_extension<HostPosixFdSupport>(host, ext_posix_fd_support)),
      editor_(std::move(editor)) {}

Gui::~Gui() { destroy(); }

bool Gui::is_api_supported(const char* api, bool is_floating) noexcept {
    return api != nullptr && std::strcmp(api, window_api_x11) == 0 && !is_floating;
}

// A host without timer support is refused here, because `set_parent` uses `timers_` without
// testing it. A second create without a destroy in between fails too.
bool Gui::create(const char* api, bool is_floating) noexcept {
    if (!is_api_supported(api, is_floating) || timers_ == nullptr || created_) return false;
    created_ = true;
    return true;
}

void Gui::destroy() noexcept {
    close_window();
    created_ = false;
}

bool Gui::get_size(std::uint32_t* width, std::uint32_t* height) const noexcept {
    if (width == nullptr || height == nullptr) return false;
    const plugin::EditorSize size = editor_->size();
    *width = size.width;
    *height = size.height;
    return true;
}

bool Gui::set_size(std::uint32_t width, std::uint32_t height) const noexcept {
    const plugin::EditorSize size = editor_->size();
    return width == size.width && height == size.height;
}

bool Gui::set_parent(const Window* window, plugin::ParamSetter setter) noexcept {
    if (!created_ || window == nullptr || window->api == nullptr || std::strcmp(window->api, window_api_x11) != 0) {
        return false;
    }
    // A new parent replaces the old one, so the earlier timer and descriptor are given back before
    // their ids are overwritten.
    close_window();
    try {
        if (!editor_->open(window->x11, setter)) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!timers_->register_timer(host_, frame_period_ms, &timer_id_)) {
        close_window();
        return false;
    }
    // Input is handled as soon as it arrives where the host watches
    // descriptors; otherwise on the next timer tick.
    const int fd = editor_->window()->fd();
    // The descriptor is kept only when the host accepted it; `on_fd` and `close_window` both go by
    // `watched_fd_`.
    if (fds_ != nullptr && fds_->register_fd(host_, fd, posix_fd_read)) watched_fd_ = fd;
    return true;
}

void Gui::on_timer(Id timer_id) noexcept {
    if (timer_id != timer_id_ || !editor_->is_open()) return;
    editor_->window()->on_timer();
}

void Gui::on_fd(int fd) noexcept {
    if (fd != watched_fd_ || !editor_->is_open()) return;
    editor_->window()->on_fd();
}

// Resetting both ids makes a repeated call skip the unregistering, so `destroy` may follow an
// earlier close.
void Gui::close_window() noexcept {
    if (timer_id_ != invalid_id) timers_->unregister_timer(host_, timer_id_);
    timer_id_ = invalid_id;
    if (watched_fd_ >= 0) fds_->unregister_fd(host_, watched_fd_);
    watched_fd_ = -1;
    editor_->close();
}

}  // namespace lathe::clap
