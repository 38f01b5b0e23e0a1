/*
 * Paints an ImGui style in the application's own colours and corner rounding, on top of the
 * toolkit's light scheme.
 */
#include "lathe/app/theme.h"

namespace lathe::app::theme {

void apply(ImGuiStyle& style) {
    // The light scheme sets the whole colour table, so it has to come first or it would overwrite
    // the slots below.
    ImGui::StyleColorsLight(&style);
    // The theme's colours are packed 32-bit values, while a style holds four floats per slot.
    const auto set = [&](ImGuiCol slot, ImU32 colour) { style.Colors[slot] = ImGui::ColorConvertU32ToFloat4(colour); };
    set(ImGuiCol_Text, kText);
    set(ImGuiCol_WindowBg, kPanelFill);
    set(ImGuiCol_PopupBg, kWindowFill);
    set(ImGuiCol_Border, kWindowOutline);
    set(ImGuiCol_FrameBg, kInactiveFill);
    set(ImGuiCol_FrameBgHovered, kHoveredFill);
    set(ImGuiCol_FrameBgActive, kActiveFill);
    set(ImGuiCol_Button, kInactiveFill);
    set(ImGuiCol_ButtonHovered, kHoveredFill);
    set(ImGuiCol_ButtonActive, kActiveFill);
    set(ImGuiCol_Header, kSelectionFill);  // the selected entry of a list
    set(ImGuiCol_HeaderHovered, kHoveredFill);
    set(ImGuiCol_HeaderActive, kActiveFill);
    set(ImGuiCol_TextSelectedBg, kSelectionFill);
    set(ImGuiCol_NavHighlight, kSelectionOutline);
    style.PopupBorderSize = 1;
    style.FrameRounding = kWidgetRounding;
    style.GrabRounding = kWidgetRounding;
}

}  // namespace lathe::app::theme
