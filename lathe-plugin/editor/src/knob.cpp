// The sensitivity knob: a 270-degree scale around C = (126, 224), a shaded
// body and a pointer. Drags move it in steps of 5 (12.5 points of travel per
// step, pointer up raises it), a double click sets 50, and one wheel notch
// (24 points of scroll) steps it by 5.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "lathe/editor/controls_page.h"
#include "lathe/editor/palette.h"

namespace lathe::editor {
namespace {

constexpr float kCentreX = 126;
constexpr float kCentreY = 224;
constexpr float kHalfSide = 42;  // the interaction square around the centre
constexpr float kPointsPerStep = 12.5f;
constexpr float kWheelPointsPerNotch = 24;
constexpr char kKnobId[] = "sensitivity-knob";

// The shading discs' colours step from the base #4B4945 towards #73706A.
constexpr ImU32 kShading[9] = {
    rgb(0x4F4D49), rgb(0x54524D), rgb(0x585651), rgb(0x5D5A55), rgb(0x615F59),
    rgb(0x66635E), rgb(0x6A6762), rgb(0x6F6C66), rgb(0x73706A),
};

// Direction of value v on the scale: 0 down-left, 50 up, 100 down-right.
ImVec2 direction(float v) {
    const float radians = (v / 100 * 270 - 225) * std::numbers::pi_v<float> / 180;
    return {std::cos(radians), std::sin(radians)};
}

ImVec2 along(ImVec2 centre, ImVec2 u, float r) { return {centre.x + r * u.x, centre.y + r * u.y}; }

// The nearest multiple of 5 to `value` (halves away from zero), within 0..100.
float snap(float value) { return std::clamp(5 * std::round(value / 5), 0.0f, 100.0f); }

void draw_knob(Painter painter, ImVec2 c, float s) {
    ImDrawList& list = *painter.list;
    for (int i = 0; i <= 20; ++i) {
        const ImVec2 u = direction(5.0f * i);
        const bool major = i % 5 == 0;
        list.AddLine(along(c, u, 46), along(c, u, major ? 55.0f : 51.0f), kInk, major ? 1.3f : 0.8f);
        if (major) text(painter, {kPlexMono, 8.5f}, kInk, along(c, u, 66), kCentre, fmt::format("{}", 5 * i));
    }
    list.AddCircleFilled({c.x + 2, c.y + 3}, 40, rgb(0x000000, 70));
    list.AddCircleFilled(c, 40, rgb(0x34322F));
    list.AddCircleFilled(c, 38, rgb(0x4B4945));
    for (int k = 1; k <= 9; ++k) {
        const float f = k / 9.0f;
        list.AddCircleFilled({c.x - 5 * f, c.y - 7 * f}, 38 - 20.9f * f, kShading[k - 1]);
    }
    list.AddCircleFilled(c, 30, rgb(0x55534E));
    list.AddCircle(c, 30, rgb(0x34322F), 0, 1.0f);
    const ImVec2 u = direction(s);
    list.AddLine(along(c, u, 13), along(c, u, 27), rgb(0xF0EBDF), 2.6f);
}

void step(const Controls& controls, float value) {
    controls.begin_sensitivity();
    controls.set_sensitivity(value);
    controls.end_sensitivity();
}

}  // namespace

void sensitivity_knob(Ui& ui, Painter painter, const Controls& controls, Panel& panel, ImVec2 origin, float s) {
    const ImVec2 c{origin.x + kCentreX, origin.y + kCentreY};
    draw_knob(painter, c, s);

    ImGuiContext& g = *ui.context;
    const ImGuiID widget = g.CurrentWindow->GetID(kKnobId);
    const ImRect box({c.x - kHalfSide, c.y - kHalfSide}, {c.x + kHalfSide, c.y + kHalfSide});
    ImGui::ItemAdd(box, widget);
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(box, widget, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);

    if (pressed) {
        panel.end_gesture(controls);  // gestures never nest
        if (g.IO.MouseDoubleClicked[ImGuiMouseButton_Left]) {
            // A press that completes a double click resets and starts no drag.
            ImGui::ClearActiveID();
            held = false;
            step(controls, 50);
        } else {
            // The drag begins on the press, so a still click still sends a
            // begin and an end, and a value off the grid snaps to it.
            panel.drag_start = s;
            panel.drag_dy = 0;
            panel.gesture_open = true;
            controls.begin_sensitivity();
        }
    }
    const bool dragging = panel.gesture_open && held && g.ActiveId == widget;
    if (dragging) {
        panel.drag_dy += g.IO.MouseDelta.y;
        const float v = snap(panel.drag_start - panel.drag_dy * (5 / kPointsPerStep));
        if (v != s) controls.set_sensitivity(v);
    } else {
        // Released, or the knob lost its hold some other way.
        panel.end_gesture(controls);
    }

    if (hovered && !panel.gesture_open) {
        panel.wheel_acc += g.IO.MouseWheel * kWheelPointsPerNotch;
        if (std::abs(panel.wheel_acc) >= kWheelPointsPerNotch) {
            // One step per frame at most; travel beyond it is dropped.
            const float v = snap(panel.wheel_acc > 0 ? s + 5 : s - 5);
            panel.wheel_acc = 0;
            if (v != s) step(controls, v);
        }
    }
}

}  // namespace lathe::editor
