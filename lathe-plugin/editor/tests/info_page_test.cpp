/*
 * Draws the information page through Faceplate::draw without a window and judges it by the
 * vertices that come out and by the state left in Panel. Page keeps the panel apart from the
 * toolkit context, so a test can throw the context away and see what outlives it. Each call of
 * frame writes the pointer and wheel, draws once and hands the result over as a Drawn. Colours
 * stand in for parts of the page: a test finds the readouts and captions by looking for their
 * colour.
 */
#include <memory>

#include <gtest/gtest.h>

#include "drawn.h"
#include "lathe/editor/faceplate.h"
#include "lathe/editor/window.h"
#include "recording_controls.h"

namespace lathe::editor {
namespace {

using test::Drawn;

constexpr ImU32 kReadoutTop = rgb(0x1B1A17);
constexpr ImU32 kCaption = rgb(0x8C7547);

// The information page of one panel, drawn in a toolkit context that can be
// torn down and made anew, as closing and reopening the editor does.
struct Page {
    Panel panel{3.5f};
    std::unique_ptr<FaceplateContext> imgui = std::make_unique<FaceplateContext>();
    plugin::UiStats stats;
    faceplate::RecordingControls controls;
    ImVec2 origin{0, 0};
    ImVec2 pointer{-1, -1};

    Page() { panel.info_open = true; }

    // Pointer and wheel are overwritten before each draw, so a wheel notch lasts for one frame
    // unless it is passed again. Mouse buttons are not touched here; a test that presses one must
    // release it itself.
    Drawn frame(float wheel = 0) {
        imgui->io().MousePos = pointer;
        imgui->io().MouseWheel = wheel;
        // The display grows with the origin, so a shifted faceplate still has 520 by 470 points to
        // the right of and below its corner.
        return Drawn(imgui->frame({520 + origin.x, 470 + origin.y}, 1.0f / 60, [&](Ui& ui) {
            Faceplate::draw(ui, controls, stats, panel, origin.x, origin.y, 3.5f);
        }));
    }
    void new_context() {
        // Reset first: plain assignment would build the new context while the old one is still
        // alive.
        imgui.reset();
        imgui = std::make_unique<FaceplateContext>();
    }
    void show(info::InfoDoc doc) { panel.doc = std::move(doc); }
};

info::InfoDoc with_readouts(std::size_t n, const std::string& caption = "caption") {
    info::InfoDoc doc;
    for (std::size_t i = 0; i < n; ++i) doc.readouts.push_back({"12.5 %", caption});
    return doc;
}

// Expects b to be a moved by shift. The sizes are asserted first because the loop indexes both
// lists with one counter. A failed ASSERT returns from this helper only; the calling test carries
// on.
void expect_same(const Drawn& a, const Drawn& b, ImVec2 shift = {0, 0}) {
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        ASSERT_NEAR(a.vertices[i].pos.x + shift.x, b.vertices[i].pos.x, 1e-3) << i;
        ASSERT_NEAR(a.vertices[i].pos.y + shift.y, b.vertices[i].pos.y, 1e-3) << i;
        ASSERT_EQ(a.vertices[i].col, b.vertices[i].col) << i;
    }
}

TEST(InfoPage, ParsesTheDocumentOnceForThePanelsLife) {
    Page page;
    page.frame();
    ASSERT_TRUE(page.panel.doc.has_value());
    EXPECT_EQ(page.panel.doc->label, "INFO");
    EXPECT_EQ(page.panel.doc->sections.size(), 8u);
    // A parse would bring the label back.
    page.panel.doc->label = "KEPT";
    // Closing the page, reopening it and replacing the context are the three events that might
    // trigger a second parse; the altered label has to outlast them.
    page.panel.info_open = false;
    page.frame();
    page.panel.info_open = true;
    page.frame();
    page.new_context();
    page.frame();
    EXPECT_EQ(page.panel.doc->label, "KEPT");
}

TEST(InfoPage, BackKeyLeavesThePageFromTheNextFrame) {
    Page page;
    page.frame();
    // The pointer rests on the key for one frame before the button goes down, so that the key is
    // already hovered when the press arrives.
    page.pointer = {460, 23};
    page.frame();
    page.imgui->io().MouseDown[0] = true;
    page.frame();
    page.imgui->io().MouseDown[0] = false;
    // The click completes in this frame. The flag is already cleared when the frame returns, yet
    // the readouts were still painted in it.
    const Drawn last = page.frame();
    EXPECT_FALSE(page.panel.info_open);
    EXPECT_GT(last.count(kReadoutTop), 0u) << "the frame of the click still shows the information page";
}

TEST(InfoPage, ScrollOffsetSurvivesANewContext) {
    Page page;
    page.pointer = {260, 300};  // over the sheet
    page.frame();
    page.frame();
    // A negative wheel value scrolls down, which makes the stored offset positive.
    page.frame(-2);
    const Drawn scrolled = page.frame();
    const float offset = page.panel.sheet_scroll;
    EXPECT_GT(offset, 0);
    // Leaving the page and coming back keeps it.
    page.panel.info_open = false;
    page.frame();
    page.panel.info_open = true;
    page.frame();
    EXPECT_EQ(page.panel.sheet_scroll, offset);
    // So does a window opened anew: the page looks as it was left.
    page.new_context();
    page.frame();
    page.frame();
    EXPECT_EQ(page.panel.sheet_scroll, offset);
    expect_same(scrolled, page.frame());
}

TEST(InfoPage, ReadoutCellsShareTheBand) {
    struct Case {
        std::size_t n;
        std::vector<float> edges;  // left and right edge of each cell
    };
    // The band runs from 16 to 504 with gaps of 8 between cells. Four cells share 488 - 3 * 8 =
    // 464, so each is 116 wide: 16 to 132, 140 to 256 and so on. Three share 472.
    const Case cases[] = {
        {0, {}},
        {1, {16, 504}},
        {3, {16, 16 + 472.0f / 3, 16 + 472.0f / 3 + 8, 16 + 2 * 472.0f / 3 + 8, 504 - 472.0f / 3, 504}},
        {4, {16, 132, 140, 256, 264, 380, 388, 504}},
    };
    for (const Case& c : cases) {
        Page page;
        page.show(with_readouts(c.n));
        const Drawn d = page.frame();
        std::vector<float> edges;
        for (const ImDrawVert& v : d.vertices) {
            if (v.col != kReadoutTop) continue;
            EXPECT_EQ(v.pos.y, 56);
            edges.push_back(v.pos.x);
        }
        std::sort(edges.begin(), edges.end());
        // Only exactly equal neighbours merge, hence the sort before it; what remains is one x for
        // each cell edge.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        ASSERT_EQ(edges.size(), c.edges.size()) << c.n;
        for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], c.edges[i], 1e-3) << c.n;
    }
}

TEST(InfoPage, CaptionsAreUpperCasedAndWrapUpwardsFromTheirBottom) {
    Page page;
    // The literal is split because a hex escape takes in as many hex digits as follow, and "e" is
    // one.
    page.show(with_readouts(1, "stra\xC3\x9F" "e"));
    const test::Box short_caption = page.frame().box(kCaption);
    EXPECT_EQ(page.frame().count(kCaption), 7u * 4) << "STRASSE: seven glyphs";
    EXPECT_LE(short_caption.max.y, 114);
    EXPECT_GT(short_caption.max.y, 114 - 4);
    EXPECT_NEAR(short_caption.min.x, 26, 1.5f);

    // Three cells: captions wrap at 472 / 3 - 20; only the first cell has one.
    info::InfoDoc three = with_readouts(3, "a caption far longer than its cell is wide");
    // The other two captions are emptied so that the box of the caption colour covers the first
    // cell alone.
    three.readouts[1].caption = three.readouts[2].caption = "";
    page.show(three);
    const test::Box long_caption = page.frame().box(kCaption);
    EXPECT_NEAR(long_caption.max.y, short_caption.max.y, 0.01f) << "the last line keeps the bottom";
    EXPECT_LT(long_caption.min.y, short_caption.min.y - 8 + 1) << "a second line grows upwards";
    EXPECT_LE(long_caption.max.x, 26 + 472.0f / 3 - 20 + 1);
}

TEST(InfoPage, BackKeyReadsControlsWithoutACaption) {
    Page page;
    info::InfoDoc doc;
    doc.back = "CONTROLS";
    page.show(doc);
    const Drawn named = page.frame();
    doc.back = "";
    page.show(doc);
    expect_same(named, page.frame());
    doc.back = "BACK";
    page.show(doc);
    // "BACK" has four letters against the eight of "CONTROLS", so the vertex counts must differ.
    EXPECT_NE(page.frame().vertices.size(), named.vertices.size());
}

TEST(InfoPage, EverythingMovesWithTheOrigin) {
    Page at_zero;
    Page moved;
    moved.origin = {10, 20};
    at_zero.frame();
    moved.frame();
    expect_same(at_zero.frame(), moved.frame(), {10, 20});
}

}  // namespace
}  // namespace lathe::editor
