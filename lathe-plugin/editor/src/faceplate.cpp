#include "lathe/editor/faceplate.h"

#include "lathe/editor/controls_page.h"
#include "lathe/editor/palette.h"

namespace lathe::editor {

void Faceplate::draw(Ui& ui, const Controls& controls, const plugin::UiStats& stats, Panel& panel, float x,
                     float y, float base_threshold) {
    const ContextScope scope(ui.context);
    const Painter painter = painter_of(ui);
    const ImVec2 origin{x, y};
    vgrad(painter, {origin, {x + kFaceplateWidth, y + kFaceplateHeight}}, kPlateTop, kPlateBottom);
    // One load of the audio side's figures serves the whole frame; the meter
    // runs on either page, so the controls page is current on return.
    const StatsFrame frame = StatsFrame::load(stats);
    panel.meter.update(frame.processed, frame.regions, frame.rate);
    if (panel.info_open) {
        // A drag cannot survive the change of page.
        panel.end_gesture(controls);
        info_page(ui, painter, panel, origin);
    } else {
        controls_page(ui, painter, controls, frame, panel, origin, base_threshold);
    }
}

}  // namespace lathe::editor
