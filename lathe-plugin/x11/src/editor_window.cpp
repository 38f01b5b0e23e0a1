/*
 * Runs an OpenGL window inside the host's X11 window, driven by calls from the host's thread.
 * Opening fills a State step by step, and State's destructor frees whatever was made, so a failure
 * at any step only has to return null. Each tick then traps X errors, makes the window's context
 * current, turns waiting X events into Dear ImGui input, draws and swaps. The order of scopes
 * matters throughout: contexts are switched back inside the trap, and the trap ends before the
 * connection closes.
 */
#include "lathe/x11/editor_window.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cstring>

#include "lathe/x11/error_trap.h"

namespace lathe::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// GLX_ARB_create_context and GLX_ARB_create_context_profile.
constexpr int context_major_version = 0x2091;
constexpr int context_minor_version = 0x2092;
constexpr int context_profile_mask = 0x9126;
constexpr int context_core_profile_bit = 0x0001;
using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);

// The toolkit's renderer speaks GLSL 3.30 to the core context.
constexpr char glsl_version[] = "#version 330 core";

// Makes our context current for its scope and then restores whatever the
// host had current on this thread (or nothing).
class CurrentContext {
public:
    // The host's display, drawables and context are read before the switch, since afterwards these
    // queries would return our own.
    CurrentContext(Display* display, GLXDrawable drawable, GLXContext context) noexcept
        : display_(display),
          previous_display_(glXGetCurrentDisplay()),
          previous_draw_(glXGetCurrentDrawable()),
          previous_read_(glXGetCurrentReadDrawable()),
          previous_context_(glXGetCurrentContext()) {
        glXMakeContextCurrent(display, drawable, drawable, context);
    }
    ~CurrentContext() {
        // If nothing was current, our context is released instead of left behind on the host's
        // thread, where the host's GL calls would reach it.
        if (previous_context_ != nullptr && previous_display_ != nullptr) {
            glXMakeContextCurrent(previous_display_, previous_draw_, previous_read_, previous_context_);
        } else {
            glXMakeContextCurrent(display_, None, None, nullptr);
        }
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    Display* display_;
    Display* previous_display_;
    GLXDrawable previous_draw_;
    GLXDrawable previous_read_;
    GLXContext previous_context_;
};

// The navigation keys the faceplate reads, at their ImGuiKey index.
int imgui_key(KeySym sym) noexcept {
    // Symbols not listed give -1, which the caller must test before using the result as an index.
    switch (sym) {
        case XK_Tab: return ImGuiKey_Tab;
        case XK_Left: return ImGuiKey_LeftArrow;
        case XK_Right: return ImGuiKey_RightArrow;
        case XK_Up: return ImGuiKey_UpArrow;
        case XK_Down: return ImGuiKey_DownArrow;
        case XK_Page_Up: return ImGuiKey_PageUp;
        case XK_Page_Down: return ImGuiKey_PageDown;
        case XK_Home: return ImGuiKey_Home;
        case XK_End: return ImGuiKey_End;
        case XK_space: return ImGuiKey_Space;
        case XK_Return: return ImGuiKey_Enter;
        case XK_Escape: return ImGuiKey_Escape;
        default: return -1;
    }
}

}  // namespace

// Fields are filled in the order the window is built and stay null or zero until then; the
// destructor reads them to see how far opening got.
struct EditorWindow::State {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    WindowSize size{};
    Draw draw;
    Close close;
    std::unique_ptr<editor::GlWindow> imgui;
    // Starts at construction, so the first frame's elapsed time is the time since then and not
    // since the clock's epoch.
    Clock::time_point last_frame = Clock::now();

    ~State();
    void handle_events();
    void frame();
};

EditorWindow::State::~State() {
    if (display == nullptr) return;
    {
        // The host may already have destroyed the parent, and our window with it; the errors that
        // then follow are absorbed. The block ends before XCloseDisplay because the trap's last
        // act is a sync on this display.
        ErrorTrap trap(display);
        if (context != nullptr) {
            const CurrentContext current(display, window, context);
            // The toolkit and the callback delete OpenGL objects, so both need the context
            // current. If opening failed before the toolkit existed, the callback is not run.
            if (imgui && close) close(*imgui);
            imgui.reset();
        }
        // By now the scope above has switched away from the context; destroying one that is still
        // current would only be put off.
        if (context != nullptr) glXDestroyContext(display, context);
        if (window != 0) XDestroyWindow(display, window);
        if (colormap != 0) XFreeColormap(display, colormap);
    }
    XCloseDisplay(display);
}

void EditorWindow::State::handle_events() {
    ImGuiIO& io = imgui->io();
    // The queue is emptied completely: events Xlib has already read no longer make the descriptor
    // readable, so any left over would wait for a later tick.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MotionNotify:
                io.MousePos = {float(event.xmotion.x), float(event.xmotion.y)};
                break;
            case ButtonPress:
            case ButtonRelease: {
                const bool down = event.type == ButtonPress;
                io.MousePos = {float(event.xbutton.x), float(event.xbutton.y)};
                const unsigned button = event.xbutton.button;
                if (button >= Button1 && button <= Button3) {
                    // X numbers the right button 3, the toolkit 1.
                    const int index = button == Button1 ? 0 : button == Button3 ? 1 : 2;
                    io.MouseDown[index] = down;
                } else if (down && (button == Button4 || button == Button5)) {
                    // X reports a wheel notch as a press and a release of button 4 or 5, so only
                    // presses count. Notches add up within a tick: three presses of button 4 give
                    // +3.
                    io.MouseWheel += button == Button4 ? 1.0f : -1.0f;
                }
                break;
            }
            case LeaveNotify:
                // This is the toolkit's value for no mouse position, so nothing stays highlighted
                // once the pointer has left.
                io.MousePos = {-FLT_MAX, -FLT_MAX};
                break;
            case KeyPress:
            case KeyRelease: {
                // Index 0 is the symbol without modifiers, so Tab is still found as Tab while
                // Shift is held.
                const int key = imgui_key(XLookupKeysym(&event.xkey, 0));
                if (key >= 0) io.KeysDown[key] = event.type == KeyPress;
                break;
            }
            default:
                break;
        }
    }
}

void EditorWindow::State::frame() {
    const Clock::time_point now = Clock::now();
    // Ticks come from both the timer and the descriptor, so the step is measured, not assumed: a
    // tick 5 ms after the last one passes 0.005. The steady clock keeps it from going negative.
    const float seconds = std::chrono::duration<float>(now - last_frame).count();
    last_frame = now;
    imgui->render({float(size.width), float(size.height)}, {1, 1}, seconds, draw);
    glXSwapBuffers(display, window);
}

// State is declared before the trap, so on an early return the trap does its final sync first and
// State closes the display after it.
std::unique_ptr<EditorWindow> EditorWindow::open(unsigned long parent, WindowSize size, Draw draw, Close close) {
    auto state = std::make_unique<State>();
    state->size = size;
    state->draw = std::move(draw);
    state->close = std::move(close);
    state->display = XOpenDisplay(nullptr);
    if (state->display == nullptr) return nullptr;
    Display* display = state->display;
    ErrorTrap trap(display);

    int major = 0, minor = 0;
    // Framebuffer configurations came with GLX 1.3: 1.4 passes, 1.2 does not.
    if (!glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) return nullptr;
    const auto create_context = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create_context == nullptr) return nullptr;
    const int config_attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                     GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                                     GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), config_attributes, &count);
    if (configs == nullptr || count == 0) return nullptr;
    const GLXFBConfig config = configs[0];
    // This frees the array only; the configuration handle copied out of it stays valid.
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (visual == nullptr) return nullptr;

    state->colormap = XCreateColormap(display, parent, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    // The chosen visual may differ from the parent's. The window then needs its own colormap and
    // border pixel, because inheriting the parent's would make the server reject it with a
    // BadMatch error.
    attributes.colormap = state->colormap;
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                            KeyReleaseMask | LeaveWindowMask | StructureNotifyMask;
    state->window = XCreateWindow(display, parent, 0, 0, unsigned(size.width), unsigned(size.height), 0,
                                  visual->depth, InputOutput, visual->visual,
                                  CWColormap | CWBorderPixel | CWEventMask, &attributes);
    XFree(visual);
    // XCreateWindow returns an id before the server has checked the request. A bad parent shows up
    // only after the sync that failed() does.
    if (trap.failed()) return nullptr;

    const int context_attributes[] = {context_major_version, 3, context_minor_version, 3, context_profile_mask,
                                      context_core_profile_bit, None};
    state->context = create_context(display, config, nullptr, True, context_attributes);
    // Context creation can report failure by a null result or by an X error, so both are checked.
    // No context is shared, so textures belong to this window alone.
    if (state->context == nullptr || trap.failed()) return nullptr;
    XMapWindow(display, state->window);
    if (trap.failed()) return nullptr;
    {
        const CurrentContext current(display, state->window, state->context);
        // Frames come from the host's timer: waiting for the screen's refresh
        // in a swap would stall the host's main thread.
        if (const auto swap_interval = reinterpret_cast<SwapIntervalExt>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))) {
            swap_interval(display, state->window, 0);
        }
        // The toolkit's OpenGL side needs a current context. Once this object exists, State's
        // destructor runs the close callback, even if the check below makes open return null.
        state->imgui = std::make_unique<editor::GlWindow>(glsl_version);
    }
    if (trap.failed()) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<EditorWindow>(new EditorWindow(std::move(state)));
}

EditorWindow::EditorWindow(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

// Defined here because State is incomplete in the header, and unique_ptr needs the full type to
// delete it.
EditorWindow::~EditorWindow() = default;

int EditorWindow::fd() const noexcept { return ConnectionNumber(state_->display); }

unsigned long EditorWindow::window() const noexcept { return state_->window; }

// Input gets a frame of its own, so its effect shows without waiting for the timer.
void EditorWindow::on_fd() { on_timer(); }

void EditorWindow::on_timer() {
    State& s = *state_;
    // Declared before the context switch so that it outlives it, and errors from restoring the
    // host's context are caught too. The draw callback must not destroy this window, as State is
    // in use until the tick ends.
    ErrorTrap trap(s.display);
    const CurrentContext current(s.display, s.window, s.context);
    // Events go first so that this frame already reflects them.
    s.handle_events();
    s.frame();
}

}  // namespace lathe::x11
