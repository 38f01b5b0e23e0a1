#pragma once
// Renders faceplate frames in a hidden 520 x 470 GLFW window with an OpenGL 3
// context and reads them back, for screenshots and display tests. Needs an X
// display (scripts/with-display gives one).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lathe/editor/window.h"

struct GLFWwindow;

namespace lathe::faceplate {

// Top-down RGB pixels of one rendered frame.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint32_t at(int x, int y) const;  // 0xRRGGBB
};

class Offscreen {
public:
    Offscreen(int width = 520, int height = 470);
    ~Offscreen();
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;

    editor::GlWindow& window() noexcept { return *window_; }

    // Renders one frame drawn by `draw` and reads it back.
    Picture render(const std::function<void(editor::Ui&)>& draw, float seconds = 1.0f / 60);

private:
    int width_;
    int height_;
    GLFWwindow* glfw_ = nullptr;
    std::unique_ptr<editor::GlWindow> window_;
};

// Writes a picture as PNG; false when the file cannot be written.
bool write_png(const Picture& picture, const std::string& path);

}  // namespace lathe::faceplate
