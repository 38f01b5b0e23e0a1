#include "lathe/editor/window.h"

#include <imgui_impl_opengl3.h>

#include <algorithm>

#include "gl_texture.h"
#include "lathe/editor/fonts.h"

namespace lathe::editor {
namespace {

// The key map and the per-frame input fields written here are those of this
// toolkit version; later ones replaced them.
static_assert(IMGUI_VERSION_NUM == 18600);

// One region over the whole window: no decoration, fill, scrolling or saved
// settings; the faceplate paints everything itself.
constexpr ImGuiWindowFlags kFullWindow = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                         ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

FaceplateContext::FaceplateContext() : context_(ImGui::CreateContext()) {
    const ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is written to disk
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Windows report the navigation keys at their own ImGuiKey index.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = {0, 0};
    style.WindowBorderSize = 0;
    style.WindowRounding = 0;
    bake_fonts(*io.Fonts, fonts(), faceplate_fonts());
    io.Fonts->Build();
}

FaceplateContext::~FaceplateContext() { ImGui::DestroyContext(context_); }

ImGuiIO& FaceplateContext::io() noexcept {
    const ContextScope scope(context_);
    return ImGui::GetIO();
}

Ui FaceplateContext::begin_frame(ImVec2 size, float seconds, const GlContext* gl) {
    const ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size;
    io.DeltaTime = std::max(seconds, 1e-4f);  // the toolkit needs time to pass
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("faceplate", nullptr, kFullWindow);
    return {context_, gl};
}

ImDrawData& FaceplateContext::end_frame() {
    const ContextScope scope(context_);
    ImGui::End();
    ImGui::Render();
    return *ImGui::GetDrawData();
}

void FaceplateContext::close(Panel& panel, const Controls& controls) { panel.end_gesture(controls); }

GlWindow::GlWindow(const char* glsl_version) {
    const ContextScope scope(imgui_.context());
    ImGui_ImplOpenGL3_Init(glsl_version);
}

GlWindow::~GlWindow() {
    const ContextScope scope(imgui_.context());
    ImGui_ImplOpenGL3_Shutdown();
}

Ui GlWindow::begin(ImVec2 size, ImVec2 scale, float seconds) {
    {
        const ContextScope scope(imgui_.context());
        ImGui::GetIO().DisplayFramebufferScale = scale;
        ImGui_ImplOpenGL3_NewFrame();
    }
    return imgui_.begin_frame(size, seconds, &gl_);
}

void GlWindow::finish() {
    ImDrawData& frame = imgui_.end_frame();
    const ContextScope scope(imgui_.context());
    ImGui_ImplOpenGL3_RenderDrawData(&frame);
}

void GlWindow::close(Panel& panel, const Controls& controls) {
    imgui_.close(panel, controls);
    if (panel.icon.usable_in(gl_)) {
        const ContextScope scope(imgui_.context());
        delete_texture(panel.icon.texture);
        panel.icon = {};
    }
}

}  // namespace lathe::editor
