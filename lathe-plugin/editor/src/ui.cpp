/*
 * Makes an ImGui context current for one scope and then restores the previous one, so scopes nest.
 */
#include "lathe/editor/ui.h"

namespace lathe::editor {

ContextScope::ContextScope(ImGuiContext* context) noexcept : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
}

ContextScope::~ContextScope() { ImGui::SetCurrentContext(previous_); }

}  // namespace lathe::editor
