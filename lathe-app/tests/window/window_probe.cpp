// Does to a window what the window tests need from outside: closes it the way
// a window manager does when its close button is pressed (a WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW), or reads one pixel of it, fast
// enough to watch a status dot change.
//
//   lathe_window_probe close WINDOW_ID
//   lathe_window_probe pixel WINDOW_ID X Y     prints the colour as rrggbb
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A window that is not (yet) viewable cannot be read: that is an answer, not
// a reason to end the probe the way Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) { return 0; }

int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    return 0;
}

int print_pixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fputs("lathe_window_probe: cannot read the window\n", stderr);
        return 1;
    }
    // A 24-bit true-colour visual, as the test display has: 0xRRGGBB.
    std::printf("%06lx\n", XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool pixel = argc == 5 && std::strcmp(argv[1], "pixel") == 0;
    if (!close && !pixel) {
        std::fputs("usage: lathe_window_probe close WINDOW_ID | pixel WINDOW_ID X Y\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("lathe_window_probe: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_error);
    const Window window = std::strtoul(argv[2], nullptr, 0);
    const int status = close ? close_window(display, window)
                             : print_pixel(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
    XCloseDisplay(display);  // flushes a message still queued
    return status;
}
