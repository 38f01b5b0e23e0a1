#pragma once
// The faceplate's state between frames. One exists per plug-in instance and per
// application window, independent of any open window: closing and reopening the
// editor keeps the meter history, the page shown and the knob state.
#include <imgui.h>

#include <memory>
#include <optional>

#include "lathe/editor/controls.h"
#include "lathe/editor/meter.h"
#include "lathe/editor/ui.h"
#include "lathe/info/doc.h"

namespace lathe::editor {

// The uploaded header picture and the OpenGL context it lives in. A window
// with another context uploads again; the handle of a context that is gone is
// forgotten, never deleted (its name may by now belong to another texture).
struct HeaderTexture {
    ImTextureID texture = nullptr;
    std::weak_ptr<const void> owner;

    bool usable_in(const GlContext& gl) const noexcept;
};

struct Panel {
    explicit Panel(float base_threshold) noexcept : base_threshold(base_threshold) {}

    HeaderTexture icon;
    Meter meter;
    // The information document, parsed the first time its page is drawn and
    // kept for the panel's life.
    std::optional<info::InfoDoc> doc;
    // How far the information sheet is scrolled, in points: a window opened
    // anew shows the sheet where it was left.
    float sheet_scroll = 0;
    float drag_start = 0;   // sensitivity when the current knob drag began
    float drag_dy = 0;      // vertical pointer travel since then, points, down positive
    float wheel_acc = 0;    // scroll travel over the knob not yet turned into a step
    bool info_open = false;
    float base_threshold;
    // A sensitivity gesture sent its begin and still owes its end.
    bool gesture_open = false;

    // Sends the end of an open sensitivity gesture; windows call it before
    // they go away, so that a host never sees a gesture left open.
    void end_gesture(const Controls& controls);
};

}  // namespace lathe::editor
