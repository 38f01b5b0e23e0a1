/*
 * Drives the faceplate without a window, using made-up pointer, wheel and keyboard input, and
 * checks both the calls that reach a recording set of controls and the vertices drawn. The
 * fixture's tests mostly set the recorded state, clear the calls, feed input and compare the
 * resulting changes in order. Teardown also demands that the recorder noted no violations. The
 * geometry tests build their own frames and read positions out of the draw data.
 */
#include "lathe/editor/faceplate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

#include "frames.h"
#include "scenes.h"

namespace lathe::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Changes = std::vector<std::string>;

// Pointer targets relative to the faceplate's origin. kKnob repeats the centre held in knob.cpp,
// so moving a widget means moving its point here too.
const ImVec2 kKnob{126, 224};
const ImVec2 kInfo{470, 27};
const ImVec2 kRepaired{74, 343};
const ImVec2 kClicks{177, 343};
const ImVec2 kBypass{126, 396};
const ImVec2 kOff{299, 343};
const ImVec2 kStandard{378, 343};
const ImVec2 kExtended{457, 343};
const ImVec2 kAway{300, 440};  // the status band: no widget

struct Fixture : ::testing::Test {
    // Declared before `controls`, which binds to the recorder inside it; members are constructed
    // in this order.
    test::Frames frames;
    faceplate::RecordingControls& controls = frames.controls;

    Changes changes() const { return controls.changes(); }
    // Runs after every test of the fixture, so a violation fails even a test that compares nothing
    // but drawn positions.
    void TearDown() override { EXPECT_THAT(controls.violations, IsEmpty()); }
};

using Faceplate = Fixture;

TEST_F(Faceplate, AFrameWithoutInputReadsTheParametersOnceInOrder) {
    controls.calls.clear();
    frames.frame();
    // `calls` holds the reads as well, which changes() leaves out. One read per parameter means
    // the whole frame works from a single value of each.
    EXPECT_THAT(controls.calls, ElementsAre("sensitivity", "monitor", "bypass", "protection"));
}

struct KeyCase {
    const char* name;
    ImVec2 at;
    std::function<void(faceplate::RecordingControls&)> before;
    Changes expected;
};

// REPAIRED, CLICKS and the protection keys each select a state, so pressing the one already in
// force sends nothing. BYPASS is a toggle and sends the opposite of what it shows.
TEST_F(Faceplate, KeysChangeOnlyWhatTheyDoNotAlreadyShow) {
    const auto set = [](bool clicks_only, bool bypassed, std::uint8_t level) {
        return [=](faceplate::RecordingControls& c) {
            c.clicks_only = clicks_only;
            c.bypassed = bypassed;
            c.level = level;
        };
    };
    const KeyCase cases[] = {
        {"REPAIRED while clicks are heard", kRepaired, set(true, false, 2), {"monitor false"}},
        {"REPAIRED while repaired audio is heard", kRepaired, set(false, false, 2), {}},
        {"CLICKS while repaired audio is heard", kClicks, set(false, false, 2), {"monitor true"}},
        {"CLICKS while clicks are heard", kClicks, set(true, false, 2), {}},
        {"BYPASS off", kBypass, set(false, false, 2), {"bypass true"}},
        {"BYPASS on", kBypass, set(false, true, 2), {"bypass false"}},
        {"OFF from extended", kOff, set(false, false, 2), {"protection 0"}},
        {"STANDARD while standard", kStandard, set(false, false, 1), {}},
        {"EXTENDED from standard", kExtended, set(false, false, 1), {"protection 2"}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(controls);
        controls.calls.clear();
        frames.click(c.at);
        EXPECT_EQ(changes(), c.expected);
        frames.move(kAway);
    }
}

TEST_F(Faceplate, AKeyClicksOnlyWhenThePrimaryButtonGoesDownAndUpOnIt) {
    struct Gesture {
        const char* name;
        ImVec2 down;
        ImVec2 up;
        int button;
        Changes expected;
    };
    // key_input hands ImGui the whole button mask, so any of the three buttons can hold the key
    // and be reported as pressed. The last two rows check that this does not turn into a click.
    const Gesture gestures[] = {
        {"press and release on the key", kBypass, kBypass, 0, {"bypass true"}},
        {"press on the key, release outside", kBypass, kAway, 0, {}},
        {"press outside, release on the key", kAway, kBypass, 0, {}},
        {"secondary button", kBypass, kBypass, 1, {}},
        {"middle button", kBypass, kBypass, 2, {}},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        // The first gesture switches bypass on; without the reset, later rows would start from a
        // lit key.
        controls.bypassed = false;
        controls.calls.clear();
        frames.move(g.down);
        frames.press(g.button);
        frames.move(g.up);
        frames.release(g.button);
        EXPECT_EQ(changes(), g.expected);
        frames.move(kAway);
    }
}

// Top edge of the BYPASS key's unlit lamp in this frame's draw data (its
// solid part: antialiasing adds half a point of fringe around it).
float bypass_lamp_top(ImDrawData& data) {
    // Stays huge when nothing matches, so the position checks then fail. Other unlit lamps share
    // the colour, hence the limits: this lamp spans x 117 to 135, and the y range covers it both
    // raised and sunk.
    float top = 1e9f;
    test::for_each_vertex(data, [&](const ImDrawVert& v) {
        if (v.col == rgb(0x6D6553) && v.pos.x > 110 && v.pos.x < 142 && v.pos.y > 376 && v.pos.y < 400) {
            top = std::min(top, v.pos.y);
        }
    });
    // The outer fringe vertices are transparent and fail the exact colour match. The ones found
    // lie half a point inside the edge: 383.5 stands for 383.
    return top - 0.5f;
}

TEST_F(Faceplate, AnUnlitKeySinksWhileAnyButtonThatWentDownOnItIsHeld) {
    // A lit key stays sunk after the release and its lamp changes colour, so the return to 383
    // could not be measured.
    controls.apply = false;  // the click does not light it
    frames.move(kBypass);
    EXPECT_NEAR(bypass_lamp_top(frames.frame()), 383, 0.01);
    for (const int button : {0, 1}) {
        frames.imgui.io().MouseDown[button] = true;
        frames.frame();
        // Faceplate::key lowers the body by 2 points while held and the lamp goes with it, from
        // 383 to 385. The secondary button sinks the key too, although it never clicks it.
        EXPECT_NEAR(bypass_lamp_top(frames.frame()), 385, 0.01) << button;
        frames.release(button);
        EXPECT_NEAR(bypass_lamp_top(frames.frame()), 383, 0.01) << button;
    }
    // Pressed elsewhere and moved onto the key: not its press.
    frames.move(kAway);
    frames.press();
    frames.move(kBypass);
    EXPECT_NEAR(bypass_lamp_top(frames.frame()), 383, 0.01);
    frames.release();
}

TEST_F(Faceplate, TheKeyboardActivatesTheFocusedKey) {
    frames.frame();  // the toolkit settles its own initial keyboard focus first
    {
        const ContextScope scope(frames.imgui.context());
        ImGuiWindow* window = ImGui::FindWindowByName("faceplate");
        // The id is hashed from this string in the faceplate's window, as key_input does it, so
        // the text must equal the id the key is drawn with.
        ImGui::SetFocusID(window->GetID("BYPASS"), window);
        // ImGui ignores the activation key while the focus highlight is hidden.
        GImGui->NavDisableHighlight = false;
    }
    controls.calls.clear();
    // FaceplateContext maps each key to its own index, so ImGuiKey_Space indexes KeysDown
    // directly.
    frames.imgui.io().KeysDown[ImGuiKey_Space] = true;
    frames.frame();
    frames.imgui.io().KeysDown[ImGuiKey_Space] = false;
    frames.frame();
    EXPECT_EQ(changes(), Changes{"bypass true"});
}

TEST_F(Faceplate, InfoOpensTheInformationPageFromTheNextFrame) {
    frames.move(kInfo);
    frames.press();
    // Cleared after the press, so that only the frame of the release is recorded.
    controls.calls.clear();
    frames.release();
    EXPECT_TRUE(frames.panel.info_open);
    // The frame of the click still completed the controls page.
    EXPECT_THAT(controls.calls, ElementsAre("sensitivity", "monitor", "bypass", "protection"));
    controls.calls.clear();
    frames.frame();
    // The information page reads no parameters, which shows that the controls page was not drawn.
    EXPECT_THAT(controls.calls, IsEmpty());
    frames.click({460, 23});  // the back key
    EXPECT_FALSE(frames.panel.info_open);
}

// The knob.

TEST_F(Faceplate, ADoubleClickOnTheKnobSetsFiftyAndStartsNoDrag) {
    controls.value = 35;
    frames.click(kKnob);
    frames.click(kKnob);
    frames.move({kKnob.x, kKnob.y - 100});
    // The first click is an ordinary press: 35 is on the grid, so it sends only begin and end. The
    // second sends 50 as a gesture of its own. The 100 points of travel afterwards, worth eight
    // steps in a drag, add nothing.
    EXPECT_EQ(changes(), (Changes{"begin", "end", "begin", "set 50", "end"}));
}

TEST_F(Faceplate, APressBeginsADragThatSnapsToTheGrid) {
    // 52 / 5 = 10.4 rounds to 10, so the press alone sends 50. A start of 50 snaps to itself and
    // nothing is set.
    const std::pair<float, Changes> cases[] = {
        {52, {"begin", "set 50", "end"}},
        {50, {"begin", "end"}},
    };
    for (const auto& [start, expected] : cases) {
        controls.value = start;
        controls.calls.clear();
        frames.click(kKnob);
        EXPECT_EQ(changes(), expected) << start;
        frames.move(kAway);
        frames.frame();  // past the double-click time
        // Without the wait, the next click at the same spot would complete a double click and send
        // "set 50".
        for (int i = 0; i < 30; ++i) frames.frame();
    }
}

TEST_F(Faceplate, DragTravelKeepsCountingBeyondTheEndsOfTheScale) {
    // Room above the knob for 300 points of travel. The toolkit rounds pointer
    // positions to whole points, so the way back is 56 (still 100) or 57.
    frames.origin = {0, 400};
    // Moves stay relative to the origin: the highest one, y = 224 - 300 = -76, lands at 324 in the
    // window.
    const ImVec2 knob{kKnob.x, kKnob.y};
    controls.value = 0;
    frames.move(knob);
    frames.press();
    for (int i = 1; i <= 5; ++i) frames.move({knob.x, knob.y - 25 * i});
    EXPECT_EQ(controls.value, 50);  // 125 points up
    for (int i = 6; i <= 12; ++i) frames.move({knob.x, knob.y - 25 * i});
    EXPECT_EQ(controls.value, 100);  // 300 points up
    frames.move({knob.x, knob.y - 300 + 56});
    // The travel is not clamped, only the value. 244 points are worth 97.6, which snaps to 100;
    // one point less is worth 97.2, which snaps to 95.
    EXPECT_EQ(controls.value, 100);
    frames.move({knob.x, knob.y - 300 + 57});
    EXPECT_EQ(controls.value, 95);
    frames.release();
    const Changes all = changes();
    EXPECT_EQ(all.front(), "begin");
    EXPECT_EQ(all.back(), "end");
    EXPECT_EQ(std::count(all.begin(), all.end(), "begin"), 1);
}

TEST_F(Faceplate, TheWheelStepsByFiveOncePerFrame) {
    struct Case {
        float start;
        std::vector<float> notches;  // one frame each
        Changes expected;
    };
    // The step is added before snapping: 52 + 5 = 57 gives 55, and 52 - 5 = 47 gives 45. Two
    // notches in one frame still make one step, and two halves add up to one. At either end the
    // clamped value equals the old one, so no gesture is sent.
    const Case cases[] = {
        {52, {1}, {"begin", "set 55", "end"}},
        {52, {-1}, {"begin", "set 45", "end"}},
        {52, {2}, {"begin", "set 55", "end"}},
        {52, {0.5f, 0.5f}, {"begin", "set 55", "end"}},
        {100, {1}, {}},
        {0, {-1}, {}},
    };
    frames.move(kKnob);
    for (const Case& c : cases) {
        controls.value = c.start;
        controls.calls.clear();
        for (const float n : c.notches) frames.wheel(n);
        EXPECT_EQ(changes(), c.expected) << c.start;
        // The travel is used up even when the value could not change.
        EXPECT_EQ(frames.panel.wheel_acc, 0.0f);
    }
    // Scrolling elsewhere leaves the knob's travel alone.
    frames.wheel(0.5f);
    frames.move(kAway);
    frames.wheel(3);
    // Half a notch over the knob is 12 points; the three notches made elsewhere are not added.
    EXPECT_EQ(frames.panel.wheel_acc, 12.0f);
}

TEST_F(Faceplate, AWindowClosedDuringADragEndsItsGesture) {
    controls.value = 50;
    frames.move(kKnob);
    frames.press();
    frames.move({kKnob.x, kKnob.y - 40});
    frames.imgui.close(frames.panel, controls);
    // 40 points up are worth 16, and 66 snaps to 65. The end comes from close() itself, with the
    // button still down and no further frame.
    EXPECT_EQ(changes(), (Changes{"begin", "set 65", "end"}));
    EXPECT_FALSE(frames.panel.gesture_open);
}

TEST_F(Faceplate, AGestureLeftOpenIsEndedByTheNextFrame) {
    frames.move(kKnob);
    frames.press();
    {
        // The toolkit drops the knob's hold, as when its window loses focus.
        const ContextScope scope(frames.imgui.context());
        ImGui::ClearActiveID();
    }
    // The panel still has its gesture open, but the knob is no longer the active widget, so the
    // knob's not-dragging branch ends it.
    frames.frame();
    EXPECT_EQ(changes(), (Changes{"begin", "end"}));
    frames.release();
    // The release finds the gesture already closed and sends no second end.
    EXPECT_EQ(changes(), (Changes{"begin", "end"}));
}

// Geometry.

std::vector<ImVec2> vertices(ImDrawData& data) {
    std::vector<ImVec2> out;
    test::for_each_vertex(data, [&](const ImDrawVert& v) { out.push_back(v.pos); });
    return out;
}

TEST(FaceplateOrigin, EveryVertexMovesWithTheOrigin) {
    test::Frames at_zero;
    test::Frames moved;
    moved.origin = {10, 20};
    // Both get the same scene, so their vertices can be compared index by index.
    for (test::Frames* frames : {&at_zero, &moved}) faceplate::feed_fed_scene(frames->panel, frames->stats, frames->controls);
    const std::vector<ImVec2> a = vertices(at_zero.frame());
    const std::vector<ImVec2> b = vertices(moved.frame());
    ASSERT_EQ(a.size(), b.size());
    // Guards against passing on an almost empty frame.
    ASSERT_GT(a.size(), 1000u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_FLOAT_EQ(b[i].x, a[i].x + 10) << i;
        ASSERT_FLOAT_EQ(b[i].y, a[i].y + 20) << i;
    }
}

TEST(FaceplateChart, TheLineStartsWithTwoValuesAtAFixedStep) {
    const auto line_extent = [](double seconds) {
        test::Frames frames;
        faceplate::feed(frames.panel, frames.stats, 48000, 800, std::uint64_t{1} << 62, seconds);  // no repairs: 0 a minute
        ImDrawData& data = frames.frame();
        // Corners start inside out; if no vertex has the line's colour they stay that way, which
        // the one-value check relies on.
        ImVec2 lo{1e9f, 1e9f};
        ImVec2 hi{-1e9f, -1e9f};
        test::for_each_vertex(data, [&](const ImDrawVert& v) {
            if (v.col != rgb(0x2F3B6B)) return;
            lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y)};
            hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y)};
        });
        return std::pair{lo, hi};
    };
    // The meter needs a second between snapshots before it gives a value, then adds at most one
    // per second: one value by 1.5 s, two by 2.5 s.
    EXPECT_EQ(line_extent(1.5).first.x, 1e9f) << "one value draws no line";
    const auto [lo, hi] = line_extent(2.5);
    EXPECT_FLOAT_EQ(lo.x, 266);
    // One step is 224 / 59, about 3.8 points, so two values end near 269.8 instead of stretching
    // across the chart.
    EXPECT_NEAR(hi.x, 266 + 224.0f / 59, 1e-3);
    // Averaging the top and bottom edges cancels the line's thickness.
    EXPECT_NEAR((lo.y + hi.y) / 2, 262, 1e-3);  // 0 a minute lies on the plotting area's bottom
}

}  // namespace
}  // namespace lathe::editor
