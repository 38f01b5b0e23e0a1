// The faceplate in our CLAP and VST3 hosts' windows, one table of cases run
// against both, on a private X display: each host makes a top-level window,
// opens the plug-in's editor in it and runs a poll loop that serves the
// plug-in's timers and its X connection, as a host's main loop does. Frames
// are counted as XDamage notices on the plug-in's window; what it shows is
// read back with XGetImage.
#include <gtest/gtest.h>

// Before X's headers, which define Bool and None as macros.
#include "offscreen.h"
#include "reference_run.h"

#include "clap_editor.h"
#include "vst3_editor.h"

#include "host_window.h"

namespace lathe::hosts {
namespace {

struct HostCase {
    const char* name;
    EditorHost (*make)();
};

// What the plug-in's window shows.
faceplate::Picture capture(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    faceplate::Picture picture{attributes.width, attributes.height, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            for (const int shift : {16, 8, 0}) picture.rgb.push_back(std::uint8_t(pixel >> shift));
        }
    }
    XDestroyImage(image);
    return picture;
}

// Colours at points of the faceplate, probed where its own screenshots probe them.
struct Probe {
    FaceplatePoint where;
    std::uint32_t colour;
};
constexpr std::uint32_t amber = 0xF2A93B, red = 0xE2553F, unlit = 0x6D6553, sheet_paper = 0xF4ECD4;
constexpr FaceplatePoint repaired_lamp{"REPAIRED lamp", 74, 330}, extended_lamp{"EXTENDED lamp", 457, 330},
    clicks_lamp{"CLICKS lamp", 177, 330}, bypass_lamp{"BYPASS lamp", 126, 386}, off_lamp{"OFF lamp", 299, 330},
    sheet_panel{"information sheet's panel", 20, 300};

void expect_colours(const faceplate::Picture& picture, std::initializer_list<Probe> probes) {
    for (const Probe& probe : probes) {
        const std::uint32_t got = picture.at(probe.where.x, probe.where.y);
        for (const int shift : {16, 8, 0}) {
            EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((probe.colour >> shift) & 0xFF)), 2)
                << probe.where.name << ": got " << std::hex << got << ", want " << probe.colour;
        }
    }
}

// A key pressed and released, as the host receives it: one edit with one value.
void expect_one_edit(const std::vector<Edit>& edits, std::uint32_t id, double value, const char* what) {
    ASSERT_EQ(edits.size(), 3u) << what;
    EXPECT_EQ(edits[0].step, 'b') << what;
    EXPECT_EQ(edits[1].step, 'v') << what;
    EXPECT_EQ(edits[1].value, value) << what;
    EXPECT_EQ(edits[2].step, 'e') << what;
    for (const Edit& e : edits) EXPECT_EQ(e.id, id) << what;
}

class EditorWindowTest : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override {
        ASSERT_NE(top.display(), nullptr) << "no X display: run under scripts/with-display";
        const std::string error = host.load_error();
        ASSERT_TRUE(error.empty()) << error;
    }

    std::unique_ptr<EditorInstance> open_in(const TopLevel& window) {
        std::unique_ptr<EditorInstance> editor = host.create();
        EXPECT_TRUE(editor->open(window.window())) << host.name;
        return editor;
    }

    // The host's main loop over `editors`; returns the frames `watched` showed.
    int run(std::initializer_list<EditorInstance*> editors, double seconds, Window watched = 0) {
        FrameCounter frames(top, watched);
        run_main_loop(std::vector(editors), seconds, [&] { frames.take_events(); });
        return frames.count();
    }

    // Pointer input on the plug-in's window in `window`, a turn of the main
    // loop after each step.
    void click(const TopLevel& window, EditorInstance& editor, FaceplatePoint at) {
        fake_move(window, at.x, at.y);
        run({&editor}, 0.1);
        fake_button(window, true);
        run({&editor}, 0.1);
        fake_button(window, false);
        run({&editor}, 0.1);
    }

    std::string screenshot_path(const char* moment) const {
        return std::string(LATHE_SCREENSHOT_DIR) + "/" + host.name + "_view_" + moment + ".png";
    }

    TopLevel top;
    EditorHost host = GetParam().make();
};

TEST_P(EditorWindowTest, EmbedsOneChildOfFixedSizeThatDrawsWhileIdle) {
    std::unique_ptr<EditorInstance> editor = open_in(top);
    const std::vector<Window> children = top.children();
    ASSERT_EQ(children.size(), 1u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(top.display(), children[0], &attributes);
    EXPECT_EQ(attributes.width, 520);
    EXPECT_EQ(attributes.height, 470);
    EXPECT_EQ(attributes.map_state, IsViewable);
    const std::vector<std::uint32_t> timers = editor->timer_periods_ms();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_LE(timers[0], 250u);
    EXPECT_EQ(editor->fds().size(), 1u) << "its X connection";

    // The first frame builds the renderer's shaders and uploads the fonts.
    run({editor.get()}, 1.0);
    EXPECT_GE(run({editor.get()}, 2.0, children[0]), 8) << "at least four frames a second with no input";
    editor->close();
    EXPECT_TRUE(top.children().empty());
    EXPECT_TRUE(editor->timer_periods_ms().empty());
    EXPECT_TRUE(editor->fds().empty());
}

// The heap is not compared: every opening's X connection makes Mesa load its
// GL driver anew, and the exit handlers that the driver's static constructors
// register stay in the C library's list after it is unloaded again, some
// 10 KB a cycle that do not level off.
TEST_P(EditorWindowTest, ReopeningLeavesNoWindowOrDescriptorBehind) {
    std::unique_ptr<EditorInstance> editor = host.create();
    const auto cycle = [&] {
        ASSERT_TRUE(editor->open(top.window()));
        run({editor.get()}, 0.05);
        editor->close();
    };
    cycle();  // the first opening sets up what stays for the process (GL drivers)
    const int descriptors = open_descriptors();
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Real pointer input on the faceplate reaches the host as whole edits (a knob
// drag as begin, rising values, end; each key as begin, value, end), and the
// window shows the keys it changed.
TEST_P(EditorWindowTest, PointerInputReachesTheHostAsBalancedEditsAndLightsTheKeys) {
    std::unique_ptr<EditorInstance> editor = open_in(top);
    run({editor.get()}, 1.0);
    const Window window = top.children().at(0);
    const faceplate::Picture before = capture(top.display(), window);
    faceplate::write_png(before, screenshot_path("before"));
    expect_colours(before, {{repaired_lamp, amber}, {extended_lamp, amber}, {clicks_lamp, unlit},
                            {bypass_lamp, unlit}, {off_lamp, unlit}});

    // The knob's centre, dragged upwards.
    fake_move(top, knob_centre.x, knob_centre.y);
    run({editor.get()}, 0.1);
    fake_button(top, true);
    run({editor.get()}, 0.1);
    for (int y = knob_centre.y - 10; y >= knob_centre.y - 90; y -= 10) {
        fake_move(top, knob_centre.x, y);
        run({editor.get()}, 0.1);
    }
    fake_button(top, false);
    run({editor.get()}, 0.1);
    const std::vector<Edit> drag = editor->take_edits();
    ASSERT_GE(drag.size(), 3u);
    EXPECT_EQ(drag.front().step, 'b');
    EXPECT_EQ(drag.back().step, 'e');
    double last = 0.5;
    for (std::size_t i = 1; i + 1 < drag.size(); ++i) {
        EXPECT_EQ(drag[i].step, 'v') << i;
        EXPECT_GE(drag[i].value, last) << "a drag upwards raises the sensitivity";
        last = drag[i].value;
    }
    for (const Edit& e : drag) EXPECT_EQ(e.id, sensitivity_id);
    EXPECT_GT(last, 0.5);

    const struct {
        FaceplatePoint key;
        std::uint32_t id;
        double value;
    } keys[] = {
        {clicks_key, monitor_id, 1.0},
        {bypass_key, bypass_id, 1.0},
        {off_key, protection_id, 0.0},
    };
    for (const auto& k : keys) {
        click(top, *editor, k.key);
        expect_one_edit(editor->take_edits(), k.id, k.value, k.key.name);
    }
    run({editor.get()}, 0.5);
    const faceplate::Picture after = capture(top.display(), window);
    faceplate::write_png(after, screenshot_path("after"));
    expect_colours(after, {{repaired_lamp, unlit}, {extended_lamp, unlit}, {clicks_lamp, amber},
                           {bypass_lamp, red}, {off_lamp, amber}});
}

// Two instances open side by side, each in a host window of its own: what is
// done in one editor reaches neither the other's host nor its faceplate.
TEST_P(EditorWindowTest, TwoOpenInstancesStayIndependent) {
    const TopLevel second(600);
    std::unique_ptr<EditorInstance> a = open_in(top);
    std::unique_ptr<EditorInstance> b = open_in(second);
    ASSERT_EQ(top.children().size(), 1u);
    ASSERT_EQ(second.children().size(), 1u);
    run({a.get(), b.get()}, 1.0);

    click(top, *a, info_key);
    click(second, *b, bypass_key);
    run({a.get(), b.get()}, 0.5);
    EXPECT_TRUE(a->take_edits().empty()) << "the information page is the editor's own";
    expect_one_edit(b->take_edits(), bypass_id, 1.0, "BYPASS in the second");
    expect_colours(capture(top.display(), top.children().at(0)), {{sheet_panel, sheet_paper}});
    expect_colours(capture(second.display(), second.children().at(0)),
                   {{repaired_lamp, amber}, {bypass_lamp, red}, {clicks_lamp, unlit}});

    a->close();
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(second.children().size(), 1u) << "closing one leaves the other open";
    run({b.get()}, 0.1);
    b->close();
    EXPECT_TRUE(second.children().empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorWindowTest,
                         ::testing::Values(HostCase{"clap", clap_editor_host}, HostCase{"vst3", vst3_editor_host}),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lathe::hosts
