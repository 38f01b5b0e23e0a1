// The information page: header band with the document's label and the back
// key, the amber readouts, the scrolling data sheet on its light panel, and
// the status band with the document's two texts.
#include <imgui_internal.h>

#include "lathe/editor/faceplate.h"
#include "lathe/editor/info_sheet.h"
#include "lathe/editor/palette.h"
#include "lathe/info/casing.h"
#include "lathe/info/text.h"

namespace lathe::editor {
namespace {

const Rect kSheetPanel{{16, 128}, {504, 432}};
// The panel inset by 12 at the sides and 8 at the top and bottom.
const Rect kSheetArea{{28, 136}, {492, 424}};
// The scroll bar's room at the right of the sheet area.
constexpr float kScrollbarRoom = 12;

void readouts(Painter painter, const std::vector<info::Readout>& all, ImVec2 origin) {
    if (all.empty()) return;
    const float n = static_cast<float>(all.size());
    const float c = (488 - 8 * (n - 1)) / n;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float x = origin.x + 16 + static_cast<float>(i) * (c + 8);
        vgrad(painter, {{x, origin.y + 56}, {x + c, origin.y + 120}}, kDisplayTop, kDisplayBottom);
        const auto [value, unit] = info::split_unit(all[i].number);
        const Rect box = text(painter, {kPlexMonoMedium, 25}, kAmber, {x + 10, origin.y + 62}, kLeftTop, value);
        text(painter, {kPlexMono, 11}, kReadoutUnit, {box.max.x + 3, box.max.y - 4}, kLeftBottom, unit);
        if (all[i].caption.empty()) continue;
        // A long caption wraps upwards from its fixed bottom, towards the value.
        const info::TextJob caption =
            info::plain_job({kPlexMono, 8}, kReadoutCaption, info::upper(all[i].caption), c - 20);
        const info::Galley laid = info::lay_out(*painter.fonts, caption);
        info::paint(painter, caption, laid, {x + 10, origin.y + 114 - laid.size.y});
    }
}

// The sheet's scroll area. Its offset lives in the panel: a window opened
// anew (a new toolkit context) starts where the user left the sheet.
void sheet_area(Ui& ui, Panel& panel, const info::InfoDoc& doc, ImVec2 origin) {
    const Rect area = kSheetArea.moved(origin);
    // Frames this context has shown the area: the first knows no content
    // height yet and clamps the offset, so the second applies it again.
    ImGuiStorage& seen = *ImGui::GetStateStorage();
    const ImGuiID frames_key = ImGui::GetID("info-sheet-frames");
    const int frames = seen.GetInt(frames_key, 0);
    if (frames < 2) {
        ImGui::SetNextWindowScroll({-1, panel.sheet_scroll});
        seen.SetInt(frames_key, frames + 1);
    }
    ImGui::SetCursorScreenPos(area.min);
    ImGui::SetNextWindowContentSize({area.width() - kScrollbarRoom, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kScrollbarRoom);
    if (ImGui::BeginChild("info-sheet", {area.width(), area.height()}, false, ImGuiWindowFlags_NoBackground)) {
        info::sheet_in_window(painter_of(ui), doc, info::kFaceplateSheetStyle);
        if (frames >= 1) panel.sheet_scroll = ImGui::GetScrollY();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
}

}  // namespace

void Faceplate::info_page(Ui& ui, Painter painter, Panel& panel, ImVec2 origin) {
    const auto at = [origin](float x, float y) { return ImVec2{origin.x + x, origin.y + y}; };
    if (!panel.doc) panel.doc = info::parse(info::embedded_document());
    const info::InfoDoc& doc = *panel.doc;

    fill(painter, {at(0, 0), at(520, 46)}, 0, kInk);
    band_icon(ui, painter, panel.icon, {at(16, 7), at(48, 39)});
    const float w = brand(painter, kWordmark, origin.x + 54, origin.y + 33, 17);
    const float d = text(painter, {kPlexCond, 17}, kStrap, at(62 + w, 33), kLeftBottom, "DECLICKER").width();
    text(painter, {kPlexMonoMedium, 10}, kAmber, at(74 + w + d, 31), kLeftBottom, doc.label);
    if (small_key(ui, painter, "back-key", {at(416, 10), at(504, 36)}, doc.back.empty() ? "CONTROLS" : doc.back))
        panel.info_open = false;

    readouts(painter, doc.readouts, origin);

    const Rect sheet_panel = kSheetPanel.moved(origin);
    fill(painter, sheet_panel, 2, kPaper);
    stroke_inside(painter, sheet_panel, 2, 1.0f, kPaperEdge);
    sheet_area(ui, panel, doc, origin);

    fill(painter, {at(0, 440), at(520, 470)}, 0, kStatusBand);
    text(painter, {kPlexMono, 9}, kInk, at(16, 455), kLeftCentre, doc.status_left);
    text(painter, {kPlexMono, 9}, kInk, at(504, 455), kRightCentre, doc.status_right);
}

}  // namespace lathe::editor
