/*
 * Paints information sheets into a headless faceplate window and measures them by colour. A test
 * builds an InfoDoc, sheet_of lays it out in a Column at a fixed place and width, and Drawn::box
 * returns the extent of one style colour, optionally within a band of y. This works because the
 * parts being told apart have different colours in the style. The tests share one toolkit context,
 * made before the first and deleted after the last.
 */
#include "lathe/editor/info_sheet.h"

#include <functional>

#include <gtest/gtest.h>

#include "drawn.h"
#include "lathe/editor/window.h"

namespace lathe::info {
namespace {

using editor::test::Box;
using editor::test::Drawn;

constexpr SheetStyle kStyle = kFaceplateSheetStyle;
constexpr float kX0 = 20;
constexpr float kY0 = 30;
constexpr float kW = 452;
// Below a one-line section title and its gap.
constexpr float kFirstBlock = kY0 + 10 + 3;

InfoDoc doc_with(std::vector<Section> sections) {
    InfoDoc doc;
    doc.sections = std::move(sections);
    return doc;
}

class Sheet : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so frames of different tests
    // follow one another in the same context. No test may leave input or other state behind in it.
    static void SetUpTestSuite() { imgui = new editor::FaceplateContext; }
    static void TearDownTestSuite() { delete imgui; }
    static editor::FaceplateContext* imgui;

    // One frame with `draw` painting into the faceplate window.
    Drawn frame(const std::function<void(editor::Painter)>& draw) {
        return Drawn(imgui->frame({520, 470}, 1.0f / 60, [&](editor::Ui& ui) { draw(editor::painter_of(ui)); }));
    }
    // The sheet of `doc` at (kX0, kY0), kW wide; returns the height it took.
    Drawn sheet_of(const InfoDoc& doc, float* height = nullptr) {
        return frame([&](editor::Painter p) {
            Column column{{kX0, kY0}, kW};
            sheet(p, column, doc, kStyle);
            // The callback runs inside frame, so the height is set by the time sheet_of returns.
            // column.y counts from the column's own top: an empty document gives 6, not kY0 + 6.
            if (height) *height = column.y;
        });
    }
    // The title "T" fits on one line, which kFirstBlock relies on. Table takes its rows before its
    // header, the reverse of the parameters here.
    static InfoDoc one_table(std::optional<Row> header, std::vector<Row> rows) {
        return doc_with({{"T", {Table{std::move(rows), std::move(header)}}}});
    }
};
editor::FaceplateContext* Sheet::imgui = nullptr;

TEST_F(Sheet, LampsByTheirWord) {
    struct Case {
        const char* word;
        std::optional<ImU32> lamp;
    };
    // Case does not matter in the lamp's word. A word that is not known, such as "red", still gets
    // the lamp for off; only an empty cell gets neither lamp nor ring.
    const Case cases[] = {
        {"green", kStyle.lamp_green}, {"GREEN", kStyle.lamp_green}, {"Amber", kStyle.lamp_amber},
        {"off", kStyle.lamp_off},     {"red", kStyle.lamp_off},     {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const Drawn d = sheet_of(one_table(Row{"Lamp", "Platform", "Status"}, {{c.word, "Name", "done"}}));
        // The band holds the single row, so the left edge of this box belongs to the name and its
        // right edge to the status.
        const Box name = d.box(kStyle.ink, kFirstBlock, kFirstBlock + 20);
        const ImU32 lamps[] = {kStyle.lamp_green, kStyle.lamp_amber, kStyle.lamp_off};
        // The other lamp colours are checked as well, so a second lamp painted in the wrong colour
        // would fail too.
        for (const ImU32 colour : lamps) {
            const Box lamp = d.box(colour);
            if (c.lamp == colour) {
                // Radius 4 around (x0 + 5, top + 3 + half the name's height), less the toolkit's
                // half-pixel anti-aliasing fringe.
                EXPECT_NEAR(lamp.centre().x, kX0 + 5, 0.1f);
                // With the first block at 43 this is 43 + 3 + 5.25 = 51.25.
                EXPECT_NEAR(lamp.centre().y, kFirstBlock + 3 + 10.5f / 2, 0.1f);
                EXPECT_NEAR(lamp.max.x - lamp.min.x, 8, 1.1f);
            } else {
                EXPECT_TRUE(lamp.empty());
            }
        }
        const Box ring = d.box(kStyle.muted);
        EXPECT_EQ(ring.empty(), !c.lamp.has_value());
        if (c.lamp) {
            EXPECT_NEAR(ring.centre().x, kX0 + 5, 0.1f);
        }
        // The name starts after the lamp's indent, or at the left edge without one.
        EXPECT_NEAR(name.min.x, kX0 + (c.lamp ? 16 : 0), 1.5f);
        EXPECT_NEAR(name.max.x, kX0 + kW, 1.5f) << "the status ends at the right edge";
    }
}

TEST_F(Sheet, TheHeadersFirstCellNamesTheKindOfTable) {
    struct Case {
        std::optional<Row> header;
        bool lamps;
        bool bars;
    };
    // "Lamp" must be the whole cell, in whatever case, so "Lamps" gives a plain table. "Background
    // loudness" is matched by its beginning and with its case, so a suffix is fine and a small "b"
    // is not. The one row suits both kinds: "green" can light a lamp and the two figures can be
    // bars.
    const Case cases[] = {
        {Row{"LAMP", "x", "y"}, true, false},   {Row{"lamp"}, true, false},
        {Row{"Lamps", "x", "y"}, false, false}, {Row{"Background loudness (RMS)", "A", "B"}, false, true},
        {Row{"background loudness", "A", "B"}, false, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        const Drawn d = sheet_of(one_table(c.header, {{"green", "50", "50"}}));
        const std::string what = c.header ? c.header->front() : "no header";
        EXPECT_EQ(!d.box(kStyle.lamp_green).empty(), c.lamps) << what;
        EXPECT_EQ(!d.box(kStyle.series_a).empty(), c.bars) << what;
    }
}

TEST_F(Sheet, PairedBarsEndAtTheirShareOfTheTrack) {
    // Legend spacing counts characters, not bytes: three letters of two bytes each.
    const Drawn d = sheet_of(one_table(Row{"Background loudness", "\xC3\x84\xC3\x96\xC3\x9C", "B"},
                                       {{"quiet", "50 %", "n/a"}, {"loud", "130", "25.5 %"}, {"short", "7"}}));
    const float legend = kFirstBlock;
    const Box swatch_b = d.box(kStyle.series_b, legend, legend + 14);
    // Three characters give 20 + 15.9 + 30 = 65.9 for the left edge. Counting the six bytes would
    // put it at 81.8.
    EXPECT_NEAR(swatch_b.min.x, kX0 + 5.3f * 3 + 30, 0.6f);
    EXPECT_NEAR(swatch_b.max.x, kX0 + 5.3f * 3 + 30 + 14, 0.6f);

    const float bx = kX0 + 96;
    struct Bar {
        std::size_t row;
        ImU32 colour;
        std::optional<float> end;
    };
    // The track is 300 long and starts at 116. "50 %" ends at 116 + 150 = 266, "130" is held to
    // the full 300, and "25.5 %" gives 76.5. Text that is no number, like "n/a", and a cell
    // missing from a short row draw no bar.
    const Bar bars[] = {
        {0, kStyle.series_a, bx + 150},       {0, kStyle.series_b, std::nullopt},
        {1, kStyle.series_a, bx + 300},       {1, kStyle.series_b, bx + 0.255f * 300},
        {2, kStyle.series_a, bx + 0.07f * 300}, {2, kStyle.series_b, std::nullopt},
    };
    for (const Bar& b : bars) {
        // Rows are 24 high below a legend of 14, so they start at 57, 81 and 105. The band is
        // needed because the rows use the same two colours.
        const float top = legend + 14 + 24 * static_cast<float>(b.row);
        const Box bar = d.box(b.colour, top, top + 24);
        SCOPED_TRACE(b.row);
        if (!b.end) {
            EXPECT_TRUE(bar.empty());
            continue;
        }
        EXPECT_NEAR(bar.min.x, bx, 0.6f);
        EXPECT_NEAR(bar.max.x, *b.end, 0.6f);
        // The bars of a row are 6 high and lie 2 apart: in the first row 62 to 68 and 70 to 76.
        const float bar_top = top + (b.colour == kStyle.series_a ? 5 : 13);
        EXPECT_NEAR(bar.min.y, bar_top, 0.6f);
        EXPECT_NEAR(bar.max.y, bar_top + 6, 0.6f);
        // The track runs the full length behind it.
        EXPECT_NEAR(d.box(kStyle.track, bar_top - 0.5f, bar_top + 6.5f).max.x, bx + 300, 0.6f);
    }
}

TEST_F(Sheet, GenericTableColumns) {
    struct Case {
        std::vector<Row> rows;
        std::vector<float> ends;  // right ends of the cells after the first, from x0
    };
    // Value columns are 78 wide and right-aligned. Three columns leave 452 - 156 = 296 for the
    // first, so the values end at 374 and 452. Seven value columns would need 546, more than the
    // sheet has; the first column then stays at 78 and the rest run past the right edge, up to
    // 624.
    const Case cases[] = {
        {{{"name", "1.0", "22.5"}}, {374, 452}},                // first column w - 156
        {{{"name", "1"}, {"other", "2"}}, {452}},               // two columns: the value at the right edge
        {{{"a", "1", "2", "3", "4", "5", "6", "7"}}, {156, 234, 312, 390, 468, 546, 624}},  // first column 78
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends.size());
        std::vector<float> found;
        for (std::size_t col = 1; col < c.rows[0].size(); ++col) {
            // Only this column's cell holds ink: the others are blanked.
            std::vector<Row> rows = c.rows;
            for (Row& r : rows)
                for (std::size_t k = 0; k < r.size(); ++k)
                    if (k != col) r[k] = "";
            // One frame is painted for each column. The title is in the heading colour and does
            // not count as ink, so the right edge found is that of the cell under test.
            found.push_back(sheet_of(one_table(std::nullopt, rows)).box(kStyle.ink).max.x - kX0);
        }
        ASSERT_EQ(found.size(), c.ends.size());
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.ends[i], 1.5f) << i;
    }
}

TEST_F(Sheet, ValueCellsWrapInsideTheirColumns) {
    const std::string long_text = "wraps over several lines because it is far too long";
    // Two columns: the value wraps at 0.54 w, right-aligned at the row's edge.
    const Box two = sheet_of(one_table(std::nullopt, {{"", long_text}})).box(kStyle.ink);
    // 0.54 * 452 is about 244, so the text may start no further left than 228, less the tolerance.
    EXPECT_GE(two.min.x, kX0 + kW - 0.54f * kW - 0.5f);
    EXPECT_GT(two.max.y - two.min.y, 12) << "more than one line";
    // A header cell longer than its column of 78 wraps inside the column.
    const Box header = sheet_of(one_table(Row{"", "much longer than its column", ""}, {})).box(kStyle.muted);
    EXPECT_GE(header.min.x, kX0 + 374 - 78 - 0.5f);
    EXPECT_LE(header.max.x, kX0 + 374 + 1.5f);
    EXPECT_GT(header.max.y - header.min.y, 10) << "more than one line";
}

TEST_F(Sheet, NotesAreSetSmallInMutedMono) {
    const std::string note = "[1] Measured on **clean** music.";
    for (const char* title : {"Notes", "NOTES", "notes"}) {
        const InfoDoc doc = doc_with({{title, {Paragraph{note}}}});
        const Drawn sheet_drawn = sheet_of(doc);
        // The same as the notes job painted where the first block goes, after the title.
        const Drawn expected = frame([&](editor::Painter p) {
            Column column{{kX0, kY0}, kW};
            TextJob title_job = job(kStyle.font_mono, title, kStyle.font_title, kStyle.font_title, kStyle.heading,
                                    Halign::Left, 10, kW);
            for (TextRun& run : title_job.runs) run.letter_spacing = 0.8f;
            TextJob upper_title = title_job;
            // The job is made from the title as spelled, then its text is replaced, so the three
            // spellings are held against the same upper-cased picture.
            upper_title.runs[0].text = "NOTES";
            paint_job(p, column, upper_title);
            column.gap(3);
            paint_job(p, column, job(kStyle.font_mono, note, kStyle.font_mono, kStyle.font_mono, kStyle.muted,
                                     Halign::Left, 8, kW));
        });
        // Positions are compared exactly, without a tolerance, because both pictures come from the
        // same layout at the same place.
        ASSERT_EQ(sheet_drawn.vertices.size(), expected.vertices.size()) << title;
        for (std::size_t i = 0; i < expected.vertices.size(); ++i) {
            EXPECT_EQ(sheet_drawn.vertices[i].pos.x, expected.vertices[i].pos.x);
            EXPECT_EQ(sheet_drawn.vertices[i].pos.y, expected.vertices[i].pos.y);
            EXPECT_EQ(sheet_drawn.vertices[i].col, expected.vertices[i].col);
        }
    }
    // Elsewhere a paragraph is body text in ink.
    const Drawn body = sheet_of(doc_with({{"Notes [1]", {Paragraph{note}}}}));
    // The title must be "notes" and nothing more, in whatever case; with "[1]" after it the
    // section is an ordinary one.
    EXPECT_EQ(body.count(kStyle.muted), 0u);
    EXPECT_GT(body.count(kStyle.ink), 0u);
}

TEST_F(Sheet, TitlesAreUpperCasedInFull) {
    const Drawn d = sheet_of(doc_with({{"Stra\xC3\x9F" "e", {}}}));
    EXPECT_EQ(d.count(kStyle.heading), 7u * 4) << "STRASSE: seven glyphs of four vertices";
}

TEST_F(Sheet, HeightIsTheSumOfPartsAndGaps) {
    float height = 0;
    sheet_of(doc_with({{"First [1]", {Paragraph{"One line."}}},
                       {"Second", {Table{{{"a", "b"}}, std::nullopt}, Table{{}, Row{"Lamp"}}}}}),
             &height);
    // title 10, gap 3, paragraph 11, gap 4; gap 9, title 10, gap 3, row 10.5 + 6, gap 4,
    // an empty lamp table, gap 4; 6 at the end.
    EXPECT_FLOAT_EQ(height, 10 + 3 + 11 + 4 + 9 + 10 + 3 + 16.5f + 4 + 0 + 4 + 6);
    sheet_of({}, &height);
    EXPECT_EQ(height, 6);
}

}  // namespace
}  // namespace lathe::info
