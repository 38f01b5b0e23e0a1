/*
 * Draws faceplate frames into a GLFW window that is never shown and copies the pixels into a
 * Picture. The constructor sets up the OpenGL 3.3 context that render() and the destructor make
 * current again before they use it. A missing display or context stops the program instead of
 * returning an error.
 */
#include "offscreen.h"

#include <algorithm>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <stb/stb_image_write.h>

#include "lathe/invariant.h"

namespace lathe::faceplate {

std::uint32_t Picture::at(int x, int y) const {
    // Three bytes a pixel, row after row: at width 520, (2, 1) starts at byte (520 + 2) * 3 =
    // 1566. The point must lie inside the picture.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

Offscreen::Offscreen(int width, int height) : width_(width), height_(height) {
    if (glfwInit() != GLFW_TRUE) stop_program("offscreen: cannot initialise GLFW (no display?)");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfw_ = glfwCreateWindow(width, height, "faceplate", nullptr, nullptr);
    if (glfw_ == nullptr) stop_program("offscreen: cannot create an OpenGL 3.3 window");
    glfwMakeContextCurrent(glfw_);
    window_ = std::make_unique<editor::GlWindow>("#version 330 core");
}

Offscreen::~Offscreen() {
    glfwMakeContextCurrent(glfw_);
    // Released while its context is current and still exists, since destroying the GLFW window
    // takes the context with it.
    window_.reset();
    glfwDestroyWindow(glfw_);
    // GLFW is process-wide; it stays initialised for the next window.
}

Picture Offscreen::render(const std::function<void(editor::Ui&)>& draw, float seconds) {
    glfwMakeContextCurrent(glfw_);
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    window_->render({static_cast<float>(width_), static_cast<float>(height_)}, {1, 1}, seconds, draw);
    glFinish();
    Picture picture{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_ * 3)};
    std::vector<std::uint8_t> rows(picture.rgb.size());
    // The default alignment of 4 would pad rows whose byte count is no multiple of 4: 521 pixels
    // take 1563 bytes, not 1564.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Buffers are not swapped here, so the finished frame is still in the back buffer.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL reads bottom-up.
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    for (int y = 0; y < height_; ++y) {
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((height_ - 1 - y) * stride), stride,
                    picture.rgb.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    return picture;
}

bool write_png(const Picture& picture, const std::string& path) {
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3) != 0;
}

}  // namespace lathe::faceplate
