#pragma once
// Drawing primitives shared by the faceplate's pages and the application's
// device strip: colours, rectangles, anchored text, the two-colour gradient,
// the wordmark and the header picture.
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "lathe/editor/fonts.h"
#include "lathe/editor/panel.h"
#include "lathe/editor/ui.h"

namespace lathe::editor {

// #RRGGBB, opaque or with an unmultiplied alpha out of 255.
constexpr ImU32 rgb(std::uint32_t rrggbb, std::uint8_t alpha = 255) noexcept {
    return IM_COL32((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF, alpha);
}

struct Rect {
    ImVec2 min;
    ImVec2 max;

    float width() const noexcept { return max.x - min.x; }
    float height() const noexcept { return max.y - min.y; }
    ImVec2 centre() const noexcept { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
    Rect moved(ImVec2 by) const noexcept {
        return {{min.x + by.x, min.y + by.y}, {max.x + by.x, max.y + by.y}};
    }
    Rect inset(float by) const noexcept { return {{min.x + by, min.y + by}, {max.x - by, max.y - by}}; }
};

// Which point of a text's box is placed: fractions of its width and height.
struct Anchor {
    float x;
    float y;
};
inline constexpr Anchor kLeftTop{0, 0};
inline constexpr Anchor kLeftCentre{0, 0.5f};
inline constexpr Anchor kLeftBottom{0, 1};
inline constexpr Anchor kCentreTop{0.5f, 0};
inline constexpr Anchor kCentre{0.5f, 0.5f};
inline constexpr Anchor kRightBottom{1, 1};
inline constexpr Anchor kRightCentre{1, 0.5f};

// Where shapes go and where fonts come from.
struct Painter {
    ImDrawList* list = nullptr;
    const ImFontAtlas* fonts = nullptr;
};

// The painter of the current window of `ui`.
Painter painter_of(const Ui& ui);

// The box of `text` laid out on one line, without wrapping.
ImVec2 text_size(Painter painter, Font font, std::string_view text);

// Paints `text` on one line so that its box's `anchor` lies on `at`; returns the box.
Rect text(Painter painter, Font font, ImU32 colour, ImVec2 at, Anchor anchor, std::string_view text);

// Fills `rect` with a gradient from `top` along its top edge to `bottom` along
// its bottom edge: one mesh of four vertices and six indices.
void vgrad(Painter painter, Rect rect, ImU32 top, ImU32 bottom);

// Fills a rectangle with rounded corners.
void fill(Painter painter, Rect rect, float rounding, ImU32 colour);

// Strokes a rectangle's outline so that the stroke lies wholly inside it.
void stroke_inside(Painter painter, Rect rect, float rounding, float width, ImU32 colour);

// The wordmark "Lathewell" with its left edge at `x` and its bottom on
// `bottom`; returns its width.
float brand(Painter painter, ImU32 colour, float x, float bottom, float size);

// The header picture stretched over `rect`. Uploads it into the OpenGL context
// of `ui` first when `icon` holds no texture of that context; paints nothing
// when `ui` renders without one.
void band_icon(const Ui& ui, Painter painter, HeaderTexture& icon, Rect rect);

}  // namespace lathe::editor
