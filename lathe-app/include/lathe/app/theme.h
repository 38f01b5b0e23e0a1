#pragma once
// The application's look for the toolkit's own widgets (the strip's combo
// boxes, their lists, tooltips): the light theme with warm paper colours.
// The faceplate and the strip paint their own colours.
#include <imgui.h>

#include "lathe/editor/draw.h"

namespace lathe::app::theme {

using editor::rgb;

inline constexpr ImU32 kText = rgb(0x2C2A26);            // all text that names no colour of its own
inline constexpr ImU32 kWindowFill = rgb(0xF4ECD4);      // pop-ups, drop-down lists, tooltips
inline constexpr ImU32 kPanelFill = rgb(0xD4CFC3);
inline constexpr ImU32 kWindowOutline = rgb(0xA89F8A);   // 1 point
inline constexpr ImU32 kSelectionFill = rgb(0xE9C98A);
inline constexpr ImU32 kSelectionOutline = rgb(0x2C2A26);
inline constexpr ImU32 kWidgetOutline = rgb(0x8C8577);   // 1 point, in every state
inline constexpr ImU32 kWidgetForeground = rgb(0x2C2A26);
inline constexpr ImU32 kInactiveFill = rgb(0xECE8DE);
inline constexpr ImU32 kHoveredFill = rgb(0xD9D4C7);
inline constexpr ImU32 kActiveFill = rgb(0xBDB6A6);      // pressed buttons and combo boxes
inline constexpr ImU32 kOpenFill = rgb(0xD9D4C7);        // a combo box whose list is open
inline constexpr float kWidgetRounding = 3;
inline constexpr float kMinWidgetHeight = 22;            // of interactive widgets

// Replaces the colours of `style` with the light theme and the table above;
// spacing, padding and the other sizes stay as they are.
void apply(ImGuiStyle& style);

}  // namespace lathe::app::theme
