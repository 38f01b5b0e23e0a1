// The application window on GLFW: one window of a fixed 520 x 582 points with
// an OpenGL 3.3 context, the faceplate's per-window toolkit context fed by the
// toolkit's GLFW backend, and the `App` that draws each frame. The window
// waits for input between frames, but never longer than the frame asks.
#include "lathe/app/ui.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>

#include <chrono>
#include <memory>

#include "lathe/app/app.h"
#include "lathe/app/rtaudio_layer.h"
#include "lathe/app/theme.h"
#include "lathe/editor/faceplate.h"
#include "lathe/editor/window.h"
#include "lathe/identity.h"
#include "lathe_app_resources.h"

namespace lathe::app::ui {
namespace {

// The faceplate above the device strip.
constexpr int kWidth = static_cast<int>(editor::kFaceplateWidth);
constexpr int kHeight = static_cast<int>(editor::kFaceplateHeight + kStripHeight);
constexpr int kIconSide = 256;

// GLFW reports errors through a callback; the last one explains a failure.
std::string last_glfw_error;

void remember_glfw_error(int, const char* description) { last_glfw_error = description; }

std::string glfw_failure(const char* what) {
    return last_glfw_error.empty() ? std::string(what) : last_glfw_error;
}

struct GlfwSession {
    GlfwSession() { glfwSetErrorCallback(remember_glfw_error); }
    ~GlfwSession() { glfwTerminate(); }
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

WindowPtr open_window() {
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Lathewell");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "lathewell");
    WindowPtr window(glfwCreateWindow(kWidth, kHeight, identity::name, nullptr, nullptr));
    if (!window) return window;
    // Minimum and maximum size equal: window managers offer no resizing.
    glfwSetWindowSizeLimits(window.get(), kWidth, kHeight, kWidth, kHeight);
    const std::span<const unsigned char> icon = embedded::app_icon();
    if (icon.size() == static_cast<std::size_t>(kIconSide * kIconSide * 4)) {
        const GLFWimage image{kIconSide, kIconSide, const_cast<unsigned char*>(icon.data())};
        glfwSetWindowIcon(window.get(), 1, &image);
    }
    return window;
}

}  // namespace

std::optional<std::string> run() {
    last_glfw_error.clear();
    const GlfwSession glfw;
    if (glfwInit() != GLFW_TRUE) return glfw_failure("cannot start the window system");
    const WindowPtr window = open_window();
    if (!window) return glfw_failure("cannot open the window");
    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);

    // Fonts are baked with the context; the backend's input callbacks find
    // the context as the current one, so it stays current throughout.
    editor::GlWindow gl("#version 330 core");
    const editor::ContextScope scope(gl.imgui().context());
    ImGui_ImplGlfw_InitForOpenGL(window.get(), true);
    theme::apply(ImGui::GetStyle());

    const std::unique_ptr<device::Layer> layer = device::make_rtaudio_layer();
    const std::unique_ptr<AudioAccess> audio = layer_access(*layer);
    Model model = Model::embedded();
    Settings settings = settings::load();
    App app(std::move(model), std::move(settings), *audio, [] { return Clock::now(); });

    Clock::duration wait = Clock::duration::zero();
    Clock::time_point previous = Clock::now();
    while (!glfwWindowShouldClose(window.get())) {
        if (wait > Clock::duration::zero()) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(wait).count());
        } else {
            glfwPollEvents();
        }
        ImGui_ImplGlfw_NewFrame();
        int width = 0;
        int height = 0;
        int pixels_wide = 0;
        int pixels_high = 0;
        glfwGetWindowSize(window.get(), &width, &height);
        glfwGetFramebufferSize(window.get(), &pixels_wide, &pixels_high);
        const ImVec2 size{static_cast<float>(width), static_cast<float>(height)};
        const ImVec2 scale{width > 0 ? static_cast<float>(pixels_wide) / width : 1.0f,
                           height > 0 ? static_cast<float>(pixels_high) / height : 1.0f};
        const Clock::time_point now = Clock::now();
        const float seconds = std::chrono::duration<float>(now - previous).count();
        previous = now;

        glViewport(0, 0, pixels_wide, pixels_high);
        const ImVec4 paper = ImGui::ColorConvertU32ToFloat4(theme::kPanelFill);
        glClearColor(paper.x, paper.y, paper.z, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl.render(size, scale, seconds, [&](editor::Ui& ui) { wait = app.update(ui); });
        glfwSwapBuffers(window.get());
    }

    gl.close(app.panel, AppControls(*app.shared));
    ImGui_ImplGlfw_Shutdown();
    return std::nullopt;
}

}  // namespace lathe::app::ui
