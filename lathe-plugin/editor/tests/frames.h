#pragma once
// Headless faceplate frames: a FaceplateContext without a renderer, a panel,
// the audio side's figures and a recording Controls, with simulated pointer
// input written straight into the toolkit's input fields.
#include <imgui.h>

#include "lathe/editor/faceplate.h"
#include "lathe/editor/window.h"
#include "recording_controls.h"

namespace lathe::editor::test {

// The input fields written below are those of this toolkit version.
static_assert(IMGUI_VERSION_NUM == 18600);

inline constexpr float kBase = 3.5f;

struct Frames {
    FaceplateContext imgui;
    Panel panel{kBase};
    plugin::UiStats stats;
    faceplate::RecordingControls controls;
    ImVec2 origin{0, 0};

    Frames() {
        imgui.io().MousePos = {-1, -1};
        frame();  // the faceplate's region exists from here on, so it can be hovered
    }

    ImDrawData& frame() {
        ImDrawData& data = imgui.frame({kFaceplateWidth + origin.x, kFaceplateHeight + origin.y}, 1.0f / 60,
                                       [&](Ui& ui) {
                                           Faceplate::draw(ui, controls, stats, panel, origin.x, origin.y, kBase);
                                       });
        imgui.io().MouseWheel = 0;
        return data;
    }
    void move(ImVec2 to) {
        imgui.io().MousePos = {origin.x + to.x, origin.y + to.y};
        frame();
    }
    void press(int button = 0) {
        imgui.io().MouseDown[button] = true;
        frame();
    }
    void release(int button = 0) {
        imgui.io().MouseDown[button] = false;
        frame();
    }
    void click(ImVec2 at, int button = 0) {
        move(at);
        press(button);
        release(button);
    }
    void wheel(float notches) {
        imgui.io().MouseWheel = notches;
        frame();
    }
};

template <typename Visit>
void for_each_vertex(const ImDrawData& data, Visit&& visit) {
    for (int list = 0; list < data.CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data.CmdLists[list]->VtxBuffer) visit(vertex);
    }
}

}  // namespace lathe::editor::test
