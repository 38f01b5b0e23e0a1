#pragma once
// The faceplate: 520 by 470 points drawn anew every frame, in the plug-in's
// editor window and in the application's window. `Faceplate` holds no state;
// everything that must last between frames is in the `Panel`.
#include <string_view>

#include "lathe/editor/controls.h"
#include "lathe/editor/draw.h"
#include "lathe/editor/panel.h"
#include "lathe/editor/ui.h"
#include "lathe/plugin/ui_stats.h"

namespace lathe::editor {

inline constexpr float kFaceplateWidth = 520;
inline constexpr float kFaceplateHeight = 470;

struct Faceplate {
    // Paints the background, feeds the meter and draws the page the panel
    // shows, with its top-left corner at (x, y) in window points. Changes
    // parameters only through `controls`.
    static void draw(Ui& ui, const Controls& controls, const plugin::UiStats& stats, Panel& panel,
                     float x, float y, float base_threshold);

    // The large lit key with a lamp; true when clicked in this frame.
    static bool key(Ui& ui, Painter painter, std::string_view id, Rect rect, std::string_view label,
                    std::string_view sub, bool lit, ImU32 lamp);

    // The small header key; true when clicked in this frame.
    static bool small_key(Ui& ui, Painter painter, std::string_view id, Rect rect, std::string_view label);

    // The information page, drawn in place of the controls page while the
    // panel's `info_open` is set.
    static void info_page(Ui& ui, Painter painter, Panel& panel, ImVec2 origin);
};

}  // namespace lathe::editor
