#pragma once
// The faceplate's window inside a plug-in host's window on X11: a child of the
// host's window on an X connection of its own, with a GLX OpenGL 3.3 core
// context and a Dear ImGui context made for it. Nothing here runs a loop: the
// host's main thread calls `on_fd` when the connection has data and `on_timer`
// on its timer, and each tick handles the window's events and draws a frame.
//
// The host's own OpenGL context, if one is current, is current again after
// every call; X errors on this connection are trapped, since the default
// handler would end the host.
#include <functional>
#include <memory>

#include "lathe/editor/ui.h"
#include "lathe/editor/window.h"

namespace lathe::x11 {

struct WindowSize {
    int width;
    int height;
};

class EditorWindow {
public:
    // Draws one frame of the window's contents.
    using Draw = std::function<void(editor::Ui& ui)>;
    // Runs with the window's OpenGL context current, just before it and the
    // window's Dear ImGui context go away (to end gestures and delete textures).
    using Close = std::function<void(editor::GlWindow& window)>;

    // Opens the window in `parent`, or gives null when the display, GLX 3.3
    // or the parent cannot be had.
    static std::unique_ptr<EditorWindow> open(unsigned long parent, WindowSize size, Draw draw, Close close);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The X connection's descriptor, for the host to watch for reading.
    int fd() const noexcept;
    unsigned long window() const noexcept;
    // Handles the events waiting on the connection, and draws a frame.
    void on_fd();
    void on_timer();

    struct State;

private:
    explicit EditorWindow(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace lathe::x11
