#pragma once
// The application's look for the toolkit's own widgets (the strip's combo
// boxes, their lists, tooltips): the light theme with warm paper colours.
// The faceplate and the strip paint their own colours.
#include <imgui.h>

#include "lathe/editor/palette.h"

namespace lathe::app::theme {

// The faceplate's paper, plate and keys, as the toolkit's colours.
inline constexpr ImU32 kText = editor::kKeyLabel;             // all text that names no colour of its own
inline constexpr ImU32 kWindowFill = editor::kPaper;          // pop-ups, drop-down lists, tooltips
inline constexpr ImU32 kPanelFill = editor::kPlateTop;
inline constexpr ImU32 kWindowOutline = editor::kPaperEdge;   // 1 point
inline constexpr ImU32 kSelectionFill = editor::rgb(0xE9C98A);
inline constexpr ImU32 kSelectionOutline = editor::kKeyLabel;
inline constexpr ImU32 kWidgetOutline = editor::kKeyBorder;   // 1 point, in every state
inline constexpr ImU32 kWidgetForeground = editor::kKeyLabel;
inline constexpr ImU32 kInactiveFill = editor::kKeyFaceRaised;
inline constexpr ImU32 kHoveredFill = editor::kKeyFaceSunk;
inline constexpr ImU32 kActiveFill = editor::kKeyBodySunk;    // pressed buttons and combo boxes
inline constexpr ImU32 kOpenFill = editor::kKeyFaceSunk;      // a combo box whose list is open
inline constexpr float kWidgetRounding = 3;
inline constexpr float kMinWidgetHeight = 22;  // of interactive widgets

// Replaces the colours of `style` with the light theme and the table above;
// spacing, padding and the other sizes stay as they are.
void apply(ImGuiStyle& style);

}  // namespace lathe::app::theme
