#pragma once
// One faceplate window's Dear ImGui side, for every window that shows the
// faceplate: a context of its own with the full-window style (no padding, no
// border), the faceplate's fonts baked, and one frame at a time over the whole
// window. `GlWindow` adds the OpenGL renderer for windows that draw on screen.
//
// A window feeds its pointer and keyboard input into `io()` before each
// frame (the key map is the identity: a window sets `io.KeysDown[ImGuiKey_Space]`
// and so on for the navigation keys), runs the frame, and calls `close` before it goes away, so that no
// sensitivity gesture is left open with the host.
#include <imgui.h>

#include <utility>

#include "lathe/editor/controls.h"
#include "lathe/editor/panel.h"
#include "lathe/editor/ui.h"

namespace lathe::editor {

class FaceplateContext {
public:
    FaceplateContext();
    ~FaceplateContext();
    FaceplateContext(const FaceplateContext&) = delete;
    FaceplateContext& operator=(const FaceplateContext&) = delete;

    ImGuiContext* context() const noexcept { return context_; }
    ImGuiIO& io() noexcept;

    // Starts a frame over a window of `size` points, `seconds` after the
    // previous one, and opens the full-window region; `gl` is the OpenGL
    // context that will render it, if any.
    Ui begin_frame(ImVec2 size, float seconds, const GlContext* gl = nullptr);
    // Closes the region and lays the frame out into draw data.
    ImDrawData& end_frame();

    template <typename Draw>
    ImDrawData& frame(ImVec2 size, float seconds, Draw&& draw) {
        Ui ui = begin_frame(size, seconds);
        std::forward<Draw>(draw)(ui);
        return end_frame();
    }

    // Ends an open sensitivity gesture; call before the window goes away.
    void close(Panel& panel, const Controls& controls);

private:
    ImGuiContext* context_;
};

// A FaceplateContext that renders with OpenGL 3 into the OpenGL context that
// is current when it is made; that context must be current for every call,
// the destructor included.
class GlWindow {
public:
    explicit GlWindow(const char* glsl_version = "#version 130");
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    ImGuiIO& io() noexcept { return imgui_.io(); }
    FaceplateContext& imgui() noexcept { return imgui_; }
    const GlContext& gl() const noexcept { return gl_; }

    // One frame over a window of `size` points whose framebuffer has `scale`
    // pixels per point: lays it out with `draw` and renders it.
    template <typename Draw>
    void render(ImVec2 size, ImVec2 scale, float seconds, Draw&& draw) {
        Ui ui = begin(size, scale, seconds);
        std::forward<Draw>(draw)(ui);
        finish();
    }

    // Ends an open gesture and deletes the panel's header texture of this
    // OpenGL context; call before the window goes away.
    void close(Panel& panel, const Controls& controls);

private:
    Ui begin(ImVec2 size, ImVec2 scale, float seconds);
    void finish();

    GlContext gl_;
    FaceplateContext imgui_;
};

}  // namespace lathe::editor
