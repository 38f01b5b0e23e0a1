/*
 * Draws the basic shapes of the editor's pages: anchored text, gradients, fills, strokes, the
 * wordmark and the header picture. A Painter pairs a window's draw list with the font atlas, and
 * whatever is appended to the list later covers what came before. Text needs its family and size
 * baked beforehand, because the font lookup stops the program otherwise.
 */
#include "lathe/editor/draw.h"

#include <imgui_internal.h>

#include <cfloat>

#include "gl_texture.h"
#include "lathe/invariant.h"
#include "lathe_editor_resources.h"

namespace lathe::editor {
namespace {

constexpr int kHeaderPictureSide = 102;

}  // namespace

// Takes the draw list of the window that is current at the call, so a child window needs a painter
// of its own, made after it has begun.
Painter painter_of(const Ui& ui) {
    ImGuiContext& g = *ui.context;
    return {g.CurrentWindow->DrawList, g.IO.Fonts};
}

ImVec2 text_size(Painter painter, Font font, std::string_view text) {
    ImFont& baked = baked_font(*painter.fonts, font);
    return baked.CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

Rect text(Painter painter, Font font, ImU32 colour, ImVec2 at, Anchor anchor, std::string_view text) {
    ImFont& baked = baked_font(*painter.fonts, font);
    const ImVec2 size = baked.CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
    // The anchor is the share of the text's size lying left of and above the point: text 40 wide
    // at x = 200 with anchor.x = 1 starts at 160.
    const ImVec2 top_left{at.x - anchor.x * size.x, at.y - anchor.y * size.y};
    painter.list->AddText(&baked, font.size, top_left, colour, text.data(), text.data() + text.size());
    return {top_left, {top_left.x + size.x, top_left.y + size.y}};
}

void vgrad(Painter painter, Rect rect, ImU32 top, ImU32 bottom) {
    // Vertices top-left, top-right, bottom-right, bottom-left; triangles
    // (0, 1, 2) and (0, 2, 3).
    painter.list->AddRectFilledMultiColor(rect.min, rect.max, top, top, bottom, bottom);
}

void fill(Painter painter, Rect rect, float rounding, ImU32 colour) {
    painter.list->AddRectFilled(rect.min, rect.max, colour, rounding);
}

void stroke_inside(Painter painter, Rect rect, float rounding, float width, ImU32 colour) {
    // A stroke is centred on its path, so the path moves in by half the width to keep the outer
    // edge on the rectangle. Width 1 and rounding 2 give an inset of 0.5 and a radius of 1.5.
    const Rect path = rect.inset(width / 2);
    painter.list->PathRect(path.min, path.max, ImMax(rounding - width / 2, 0.0f));
    painter.list->PathStroke(colour, ImDrawFlags_Closed, width);
}

float brand(Painter painter, ImU32 colour, float x, float bottom, float size) {
    return text(painter, {kPlexCond, size}, colour, {x, bottom}, kLeftBottom, "Lathewell").width();
}

void band_icon(const Ui& ui, Painter painter, HeaderTexture& icon, Rect rect) {
    if (ui.gl == nullptr) return;
    if (!icon.usable_in(*ui.gl)) {
        const std::span<const unsigned char> pixels = embedded::header_picture();
        // The sides are passed to the upload separately from the bytes, so the length must match
        // them: 41616 bytes.
        if (pixels.size() != kHeaderPictureSide * kHeaderPictureSide * 4) {
            stop_program("header picture holds %zu bytes, not 102 x 102 RGBA", pixels.size());
        }
        // A handle from another context is only forgotten: deleting it here
        // would delete whatever texture this context has under that name.
        icon.texture = upload_rgba(pixels, kHeaderPictureSide, kHeaderPictureSide);
        icon.owner = ui.gl->identity();
    }
    painter.list->AddImage(icon.texture, rect.min, rect.max, {0, 0}, {1, 1}, IM_COL32_WHITE);
}

}  // namespace lathe::editor
