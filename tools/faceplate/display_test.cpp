// Screenshots of the faceplate in a hidden OpenGL window (run under
// scripts/with-display): pixel colours at known places of the fresh and fed
// controls page, the header picture's blend, and its texture across windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lathe/editor/faceplate.h"
#include "offscreen.h"
#include "scenes.h"

namespace lathe::faceplate {
namespace {

constexpr float kBase = 3.5f;

constexpr std::uint32_t straight_blend(std::uint32_t over, std::uint32_t under, int alpha) {
    std::uint32_t out = 0;
    for (const int shift : {16, 8, 0}) {
        const int a = static_cast<int>((over >> shift) & 0xFF);
        const int b = static_cast<int>((under >> shift) & 0xFF);
        out |= static_cast<std::uint32_t>((b * 255 + (a - b) * alpha + 127) / 255) << shift;
    }
    return out;
}
constexpr std::uint32_t kPlateOverBand = straight_blend(0xEBE6DA, 0x3C3A36, 128);

struct Probe {
    float x;
    float y;
    std::uint32_t colour;
    const char* what;
};

int channel(std::uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

void expect_colour(const Picture& picture, const Probe& probe) {
    const std::uint32_t got = picture.at(static_cast<int>(probe.x), static_cast<int>(probe.y));
    for (const int shift : {16, 8, 0}) {
        EXPECT_LE(std::abs(channel(got, shift) - channel(probe.colour, shift)), 2)
            << probe.what << " at (" << probe.x << ", " << probe.y << "): got " << std::hex << got << ", want "
            << probe.colour;
    }
}

Picture render(Offscreen& offscreen, editor::Panel& panel, const plugin::UiStats& stats,
               const RecordingControls& controls) {
    return offscreen.render([&](editor::Ui& ui) {
        editor::Faceplate::draw(ui, controls, stats, panel, 0, 0, kBase);
    });
}

void save_for_inspection(const Picture& picture, const std::string& name) {
    if (const char* dir = std::getenv("FACEPLATE_SCREENSHOTS")) write_png(picture, std::string(dir) + "/" + name);
}

TEST(Screenshot, FreshControlsPage) {
    Offscreen offscreen;
    editor::Panel panel(kBase);
    const plugin::UiStats stats;
    const RecordingControls defaults;
    const Picture picture = render(offscreen, panel, stats, defaults);
    save_for_inspection(picture, "fresh.png");
    const Probe probes[] = {
        {0, 0, 0x3C3A36, "header band"},
        {300, 48, 0x3C3A36, "header band"},
        {510, 465, 0xBDB6A7, "status band"},
        {74, 330, 0xF2A93B, "REPAIRED lamp, lit"},
        {457, 330, 0xF2A93B, "EXTENDED lamp, lit"},
        {177, 330, 0x6D6553, "CLICKS lamp"},
        {126, 386, 0x6D6553, "BYPASS lamp"},
        {299, 330, 0x6D6553, "OFF lamp"},
        {378, 330, 0x6D6553, "STANDARD lamp"},
        {141, 234, 0x55534E, "knob cap"},
        {126, 204, 0xF0EBDF, "pointer straight up at 50"},
        // A lit key sinks by 2: its lamp starts at 329, an unlit one at 327.
        {74, 328, 0xD6D1C3, "face above the sunk REPAIRED lamp (its gradient 5 below the top)"},
        {177, 328, 0x6D6553, "raised CLICKS lamp"},
        // The header picture's plate, #EBE6DA at alpha 128, blended straight
        // (not premultiplied) over the band #3C3A36; (21, 12) samples texels
        // 9 to 10 of the 102 drawn over 36 points, inside the uniform plate.
        {21, 12, kPlateOverBand, "plate of the header picture"},
    };
    for (const Probe& probe : probes) expect_colour(picture, probe);
    for (int i = 0; i < 30; ++i) expect_colour(picture, {264.9f + 7.8f * i, 163, 0x4A463D, "dark segment"});
}

TEST(Screenshot, FedControlsPage) {
    Offscreen offscreen;
    editor::Panel panel(kBase);
    plugin::UiStats stats;
    RecordingControls controls;
    feed_fed_scene(panel, stats, controls);
    const Picture picture = render(offscreen, panel, stats, controls);
    save_for_inspection(picture, "fed.png");
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t colour = i <= 16 ? 0x7EC27A : i <= 20 ? 0xF2A93B : 0x4A463D;
        expect_colour(picture, {264.9f + 7.8f * i, 163, colour, "segment at 240 a minute"});
    }
    expect_colour(picture, {126, 386, 0xE2553F, "BYPASS lamp, lit"});
    expect_colour(picture, {177, 330, 0xF2A93B, "CLICKS lamp, lit"});
    expect_colour(picture, {378, 330, 0xF2A93B, "STANDARD lamp, lit"});

    // The chart line lies at y 225.0, between two pixel rows: 1.2 points of
    // #2F3B6B antialiased over the paper #F4ECD4, shared by rows 224 and 225.
    const auto coverage = [&](int x, int y) {
        const std::uint32_t got = picture.at(x, y);
        double sum = 0;
        for (const int shift : {16, 8, 0}) {
            const double paper = channel(0xF4ECD4, shift);
            const double line = channel(0x2F3B6B, shift);
            const double alpha = (channel(got, shift) - paper) / (line - paper);
            sum += alpha;
            EXPECT_NEAR(alpha, sum / (shift == 16 ? 1 : shift == 8 ? 2 : 3), 0.06) << "not the line's colour at y " << y;
        }
        return sum / 3;
    };
    for (const int x : {280, 380, 480}) {
        EXPECT_NEAR(coverage(x, 224) + coverage(x, 225), 1.2, 0.15) << x;
        EXPECT_NEAR(coverage(x, 223), 0.0, 0.02) << x;
        EXPECT_NEAR(coverage(x, 226), 0.0, 0.02) << x;
    }
}

// The background gradient at pixel row y, from #D4CFC3 at 0 to #C6C0B2 at 470.
std::uint32_t background_at(int y) {
    const float t = (static_cast<float>(y) + 0.5f) / editor::kFaceplateHeight;
    std::uint32_t out = 0;
    for (const int shift : {16, 8, 0}) {
        const float top = static_cast<float>(channel(0xD4CFC3, shift));
        const float bottom = static_cast<float>(channel(0xC6C0B2, shift));
        out |= static_cast<std::uint32_t>(top + (bottom - top) * t + 0.5f) << shift;
    }
    return out;
}

TEST(Screenshot, InformationPageAtTheTopAndAtTheSheetsEnd) {
    Offscreen offscreen;
    editor::Panel panel(kBase);
    panel.info_open = true;
    const plugin::UiStats stats;
    const RecordingControls defaults;
    const Picture top = render(offscreen, panel, stats, defaults);
    save_for_inspection(top, "info.png");
    const Probe probes[] = {
        {0, 0, 0x3C3A36, "header band"},
        {300, 50, background_at(50), "background between header and readouts"},
        {510, 435, background_at(435), "background between sheet panel and status band"},
        {510, 465, 0xBDB6A7, "status band"},
        {20, 300, 0xF4ECD4, "sheet panel left of the sheet"},
        {20, 58, 0x1B1A17, "top of the first readout"},
    };
    for (const Probe& probe : probes) expect_colour(top, probe);

    // Scrolled further than it goes: the offset stops at the sheet's end.
    panel.sheet_scroll = 1e6f;
    render(offscreen, panel, stats, defaults);
    const Picture end = render(offscreen, panel, stats, defaults);
    save_for_inspection(end, "info-sheet-end.png");
    EXPECT_GT(panel.sheet_scroll, 0);
    EXPECT_LT(panel.sheet_scroll, 1e6f);
    for (const Probe& probe : probes) expect_colour(end, probe);
}

TEST(HeaderTexture, UploadedOncePerOpenGLContextAndForgottenWithIt) {
    editor::Panel panel(kBase);
    const plugin::UiStats stats;
    const RecordingControls defaults;
    ImTextureID first = nullptr;
    {
        Offscreen offscreen;
        render(offscreen, panel, stats, defaults);
        first = panel.icon.texture;
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(panel.icon.usable_in(offscreen.window().gl()));
        render(offscreen, panel, stats, defaults);
        EXPECT_EQ(panel.icon.texture, first) << "uploaded again in the same context";
    }
    // The first window and its context are gone; the panel still holds the
    // old handle, which a new context must not use or delete.
    Offscreen offscreen;
    EXPECT_FALSE(panel.icon.usable_in(offscreen.window().gl()));
    const Picture picture = render(offscreen, panel, stats, defaults);
    EXPECT_TRUE(panel.icon.usable_in(offscreen.window().gl()));
    expect_colour(picture, {21, 12, kPlateOverBand, "header picture in the new context"});
    expect_colour(picture, {300, 48, 0x3C3A36, "header band in the new context"});

    offscreen.window().close(panel, defaults);
    EXPECT_EQ(panel.icon.texture, nullptr);
}

}  // namespace
}  // namespace lathe::faceplate
