#pragma once
// What every faceplate routine draws into: a Dear ImGui context with its
// current window (the layout region: widget ids and clipping come from it) and,
// when frames are rendered, the OpenGL context that owns their textures.
#include <imgui.h>

#include <memory>

namespace lathe::editor {

// Identity of one OpenGL context. Texture names mean something only in the
// context that made them, while a Panel outlives the windows it is shown in.
class GlContext {
public:
    GlContext() = default;
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    std::weak_ptr<const void> identity() const noexcept { return identity_; }

private:
    std::shared_ptr<const int> identity_ = std::make_shared<const int>(0);
};

struct Ui {
    ImGuiContext* context = nullptr;
    const GlContext* gl = nullptr;  // none: frames are laid out but not rendered
};

// Makes `context` current for Dear ImGui calls and restores the previous one.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context) noexcept;
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

}  // namespace lathe::editor
