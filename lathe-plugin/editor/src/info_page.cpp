// The information page's frame: header band with the back key and status band.
// The document's sheet fills the space between them.
#include "lathe/editor/faceplate.h"

namespace lathe::editor {

void Faceplate::info_page(Ui& ui, Painter painter, Panel& panel, ImVec2 origin) {
    const auto at = [origin](float x, float y) { return ImVec2{origin.x + x, origin.y + y}; };
    fill(painter, {at(0, 0), at(520, 46)}, 0, rgb(0x3C3A36));
    band_icon(ui, painter, panel.icon, {at(16, 7), at(48, 39)});
    const float w = brand(painter, rgb(0xEBE6DA), origin.x + 54, origin.y + 33, 17);
    text(painter, {kPlexCond, 17}, rgb(0xA9A395), at(62 + w, 33), kLeftBottom, "DECLICKER");
    if (small_key(ui, painter, "back-key", {at(416, 10), at(504, 36)}, "CONTROLS")) panel.info_open = false;
    fill(painter, {at(16, 128), at(504, 432)}, 2, rgb(0xF4ECD4));
    stroke_inside(painter, {at(16, 128), at(504, 432)}, 2, 1.0f, rgb(0xA89F8A));
    fill(painter, {at(0, 440), at(520, 470)}, 0, rgb(0xBDB6A7));
}

}  // namespace lathe::editor
