// The faceplate's two kinds of keys. A key sinks while any pointer button
// that went down on it is held, and counts as clicked only when the primary
// button is pressed and released on it, or when the keyboard activates it.
#include <imgui_internal.h>

#include "lathe/editor/faceplate.h"
#include "lathe/editor/palette.h"

namespace lathe::editor {
namespace {

constexpr ImU32 kBodyRaised = rgb(0xCFC9BB);
constexpr float kRounding = 3;

struct KeyInput {
    bool held = false;
    bool clicked = false;
};

KeyInput key_input(Ui& ui, std::string_view id, Rect rect) {
    ImGuiContext& g = *ui.context;
    const ImGuiID widget = g.CurrentWindow->GetID(id.data(), id.data() + id.size());
    const ImRect box(rect.min, rect.max);
    if (!ImGui::ItemAdd(box, widget)) return {};
    // Which button is holding the key, read before a release clears it.
    const int button = g.ActiveId == widget ? g.ActiveIdMouseButton : -1;
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(box, widget, &hovered, &held, ImGuiButtonFlags_MouseButtonMask_);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const bool by_keyboard = g.NavActivateId == widget;
    return {held, pressed && (button == ImGuiMouseButton_Left || by_keyboard)};
}

struct KeyLook {
    float sink;           // how far the body moves down
    float shadow_drop;    // the shadow stays put, this far below the key
    ImU32 shadow;
    ImU32 body;
    ImU32 face_top;
};

// Shadow, body, face gradient and border; returns the body's rectangle.
Rect paint_key(Painter painter, Rect rect, const KeyLook& look) {
    fill(painter, rect.moved({0, look.shadow_drop}), kRounding, look.shadow);
    const Rect body = rect.moved({0, look.sink});
    fill(painter, body, kRounding, look.body);
    vgrad(painter, body.inset(1.5f), look.face_top, look.body);
    stroke_inside(painter, body, kRounding, 1.0f, kKeyBorder);
    return body;
}

}  // namespace

bool Faceplate::key(Ui& ui, Painter painter, std::string_view id, Rect rect, std::string_view label,
                    std::string_view sub, bool lit, ImU32 lamp) {
    const KeyInput input = key_input(ui, id, rect);
    const bool sunk = input.held || lit;
    const Rect body = paint_key(painter, rect,
                                {.sink = sunk ? 2.0f : 0.0f,
                                 .shadow_drop = 3,
                                 .shadow = kKeyBorder,
                                 .body = sunk ? kKeyBodySunk : kBodyRaised,
                                 .face_top = sunk ? kKeyFaceSunk : kKeyFaceRaised});
    // The lamp shows `lit`, not the press.
    const float cx = body.centre().x;
    const float top = body.min.y;
    fill(painter, {{cx - 9, top + 7}, {cx + 9, top + 11}}, 1, lit ? lamp : kLampOff);
    const float middle = body.centre().y;
    text(painter, {kPlexCond, 11}, kKeyLabel, {cx, middle + (sub.empty() ? 4.0f : 2.0f)}, kCentre, label);
    if (!sub.empty()) text(painter, {kPlexMono, 8.5f}, kMuted, {cx, body.max.y - 9}, kCentre, sub);
    return input.clicked;
}

bool Faceplate::small_key(Ui& ui, Painter painter, std::string_view id, Rect rect, std::string_view label) {
    const KeyInput input = key_input(ui, id, rect);
    const Rect body = paint_key(painter, rect,
                                {.sink = input.held ? 1.0f : 0.0f,
                                 .shadow_drop = 2,
                                 .shadow = rgb(0x000000, 90),
                                 .body = kBodyRaised,
                                 .face_top = input.held ? kKeyFaceSunk : kKeyFaceRaised});
    text(painter, {kPlexCond, 10}, kKeyLabel, body.centre(), kCentre, label);
    return input.clicked;
}

}  // namespace lathe::editor
