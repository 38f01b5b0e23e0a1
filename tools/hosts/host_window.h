#pragma once
// What our test hosts need of X for window tests: the host's own top-level
// window on its own connection, its children, frames counted as XDamage
// notices on a plug-in's window, and the process's open descriptors.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>

#include <vector>

#include "lathe/x11/error_trap.h"

namespace lathe::hosts {

inline int open_descriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

// The host's own window and connection, `x` points from the root's left
// edge (a display without a window manager keeps it there).
class TopLevel {
public:
    explicit TopLevel(int x = 0) : display_(XOpenDisplay(nullptr)), x_(x) {
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, 0, 600, 500, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~TopLevel() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Display* display() const noexcept { return display_; }
    Window window() const noexcept { return window_; }
    int x() const noexcept { return x_; }

    std::vector<Window> children() const {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        XSync(display_, False);
        XQueryTree(display_, window_, &root, &parent, &list, &n);
        std::vector<Window> result(list, list + n);
        if (list != nullptr) XFree(list);
        return result;
    }

private:
    Display* display_;
    int x_;
    Window window_ = 0;
};

// Counts the frames a window shows: one XDamage notice per swap, the damage
// being taken away after each. Only notices of this counter's own damage
// count, and only while it lives: the damage goes with the watched window,
// which the plug-in may destroy at any moment, and notices of an earlier
// counter's damage may still wait in the queue. X errors of these calls are
// trapped, as the plug-in traps its own.
class FrameCounter {
public:
    FrameCounter(const TopLevel& top, Window watched) : display_(top.display()) {
        int error_base = 0;
        XDamageQueryExtension(display_, &damage_base_, &error_base);
        if (watched == 0) return;
        x11::ErrorTrap trap(display_);
        damage_ = XDamageCreate(display_, watched, XDamageReportNonEmpty);
        if (trap.failed()) damage_ = 0;
    }
    ~FrameCounter() {
        if (damage_ == 0) return;
        const x11::ErrorTrap trap(display_);
        XDamageDestroy(display_, damage_);
    }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    void take_events() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != damage_base_ + XDamageNotify) continue;
            if (damage_ == 0 || reinterpret_cast<const XDamageNotifyEvent&>(event).damage != damage_) continue;
            ++count_;
            x11::ErrorTrap trap(display_);
            XDamageSubtract(display_, damage_, None, None);
            if (trap.failed()) damage_ = 0;
        }
    }
    int count() const noexcept { return count_; }

private:
    Display* display_;
    int damage_base_ = 0;
    Damage damage_ = 0;
    int count_ = 0;
};

// Real pointer input through XTest, at a point of a host window (the
// plug-in's window sits at its corner).
inline void fake_move(const TopLevel& top, int x, int y) {
    XTestFakeMotionEvent(top.display(), -1, top.x() + x, y, CurrentTime);
    XFlush(top.display());
}
inline void fake_button(const TopLevel& top, bool down) {
    XTestFakeButtonEvent(top.display(), 1, down, CurrentTime);
    XFlush(top.display());
}

// Where the faceplate's controls are, in its points.
struct FaceplatePoint {
    const char* name;
    int x, y;
};
inline constexpr FaceplatePoint knob_centre{"knob", 126, 224};
inline constexpr FaceplatePoint clicks_key{"CLICKS", 177, 343};
inline constexpr FaceplatePoint bypass_key{"BYPASS", 126, 396};
inline constexpr FaceplatePoint off_key{"OFF", 299, 343};
inline constexpr FaceplatePoint info_key{"INFO", 470, 27};

}  // namespace lathe::hosts
