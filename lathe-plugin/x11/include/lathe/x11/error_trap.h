#pragma once
// While alive, X errors of this thread's calls are recorded instead of ending
// the process; the handler set before comes back afterwards. The error handler
// is process-wide, so it is set only around our own calls on the thread that
// makes them.
#include <X11/Xlib.h>

namespace lathe::x11 {

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) noexcept : display_(display) {
        if (display_ != nullptr) XSync(display_, False);
        error_ = 0;
        previous_ = XSetErrorHandler(record);
    }
    ~ErrorTrap() {
        if (display_ != nullptr) XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether an error arrived so far (after the requests made are answered).
    bool failed() noexcept {
        if (display_ != nullptr) XSync(display_, False);
        return error_ != 0;
    }

private:
    static int record(Display*, XErrorEvent* event) {
        error_ = event->error_code;
        return 0;
    }
    static inline thread_local int error_ = 0;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace lathe::x11
