// The information page rendered by OpenGL in a hidden window: its colours at
// fixed points, and the sheet scrolled to its end kept as a PNG beside the
// test (INFO_PAGE_PNG) for a look by eye.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lathe/editor/faceplate.h"
#include "offscreen.h"
#include "recording_controls.h"

namespace lathe::faceplate {
namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgb_of(std::uint32_t c) { return {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)}; }

// The background gradient at height y, from #D4CFC3 at 0 to #C6C0B2 at 470.
std::uint32_t background_at(float y) {
    const Rgb top = rgb_of(0xD4CFC3), bottom = rgb_of(0xC6C0B2);
    const float t = (y + 0.5f) / 470;
    const auto mix = [t](int a, int b) { return static_cast<std::uint32_t>(a + (b - a) * t + 0.5f); };
    return mix(top.r, bottom.r) << 16 | mix(top.g, bottom.g) << 8 | mix(top.b, bottom.b);
}

void expect_colour(const Picture& picture, int x, int y, std::uint32_t expected) {
    const Rgb got = rgb_of(picture.at(x, y)), want = rgb_of(expected);
    EXPECT_NEAR(got.r, want.r, 2) << "(" << x << ", " << y << ")";
    EXPECT_NEAR(got.g, want.g, 2) << "(" << x << ", " << y << ")";
    EXPECT_NEAR(got.b, want.b, 2) << "(" << x << ", " << y << ")";
}

TEST(InfoPageDisplay, ColoursAtFixedPointsAndTheSheetsEnd) {
    Offscreen offscreen;
    editor::Panel panel(3.5f);
    panel.info_open = true;
    plugin::UiStats stats;
    const RecordingControls controls;
    const auto draw = [&](editor::Ui& ui) { editor::Faceplate::draw(ui, controls, stats, panel, 0, 0, 3.5f); };

    const Picture top = offscreen.render(draw);
    expect_colour(top, 0, 0, 0x3C3A36);           // header band
    expect_colour(top, 300, 50, background_at(50));
    expect_colour(top, 510, 435, background_at(435));
    expect_colour(top, 510, 465, 0xBDB6A7);       // status band
    expect_colour(top, 20, 300, 0xF4ECD4);        // sheet panel, left of the text
    expect_colour(top, 20, 58, 0x1B1A17);         // top of the first readout

    // Scrolled as far as it goes: the offset is clamped to the sheet's end.
    panel.sheet_scroll = 1e6f;
    offscreen.window().imgui().io().MousePos = {-1, -1};
    Picture bottom = offscreen.render(draw);
    for (int frame = 0; frame < 3; ++frame) bottom = offscreen.render(draw);
    EXPECT_GT(panel.sheet_scroll, 0);
    EXPECT_LT(panel.sheet_scroll, 1e6f);
    expect_colour(bottom, 20, 300, 0xF4ECD4);
    const char* path = std::getenv("INFO_PAGE_PNG");
    ASSERT_NE(path, nullptr) << "INFO_PAGE_PNG names the picture to write";
    EXPECT_TRUE(write_png(bottom, path)) << path;
}

}  // namespace
}  // namespace lathe::faceplate
