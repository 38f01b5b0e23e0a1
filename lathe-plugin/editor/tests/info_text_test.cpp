/*
 * Checks the two steps of text setting: job splits marked text into runs with a font and place,
 * and lay_out turns those runs into a Galley of lines and placed glyphs. No frame is drawn; the
 * toolkit context only supplies the font atlas. Expected widths are computed from the advances of
 * the baked fonts, and the layout tests mostly use the monospaced face so that widths can be given
 * in characters.
 */
#include "lathe/editor/info_text.h"

#include <cmath>

#include <gtest/gtest.h>

#include "lathe/editor/window.h"

namespace lathe::info {
namespace {

using editor::Font;
using editor::kPlexMono;
using editor::kPlexSans;
using editor::kPlexSansSemibold;

class TextLayout : public ::testing::Test {
protected:
    editor::FaceplateContext imgui;
    // This reference is taken from imgui, which must therefore be declared before it.
    const ImFontAtlas& fonts = *imgui.io().Fonts;

    // A font is baked at one size and scaled to the size asked for: a glyph 12 wide baked at 22
    // would be 6 wide at 11.
    float advance(Font font, ImWchar c) const {
        const ImFont& f = editor::baked_font(fonts, font);
        return f.GetCharAdvance(c) * font.size / f.FontSize;
    }
    // The right end of each line's last glyph.
    std::vector<float> line_ends(const Galley& g) const {
        // A line without glyphs keeps minus infinity. The range test below is half open, so a
        // glyph exactly on the border of two lines counts for the lower one.
        std::vector<float> ends(g.lines.size(), -INFINITY);
        for (const PlacedGlyph& p : g.glyphs)
            for (std::size_t l = 0; l < g.lines.size(); ++l)
                if (p.pos.y >= g.lines[l].top && p.pos.y < g.lines[l].top + g.lines[l].height)
                    ends[l] = std::max(ends[l], p.pos.x + p.advance);
        return ends;
    }
};

TEST_F(TextLayout, JobGivesEachKindOfSpanItsFontAndPlace) {
    // The first family is for notes; the two after the text are for plain and bold spans.
    const TextJob j = job(kPlexMono, "plain **bold** [12]", kPlexSans, kPlexSansSemibold, 0xFF112233, Halign::Right,
                          11, 300);
    EXPECT_EQ(j.wrap_width, 300);
    EXPECT_EQ(j.halign, Halign::Right);
    struct Expected {
        std::string_view family;
        float size;
        Valign valign;
        float leading;
        std::string text;
    };
    // The asterisks and brackets are gone from the runs, and so is the space between "bold" and
    // the note: the note gets a leading space of one point instead. The space after "plain" stays.
    const Expected expected[] = {
        {kPlexSans, 11, Valign::Bottom, 0, "plain "},
        {kPlexSansSemibold, 11, Valign::Bottom, 0, "bold"},
        {kPlexMono, kNoteScale * 11, Valign::Top, 1, "12"},
    };
    ASSERT_EQ(j.runs.size(), std::size(expected));
    for (std::size_t i = 0; i < j.runs.size(); ++i) {
        EXPECT_EQ(j.runs[i].font.family, expected[i].family);
        EXPECT_EQ(j.runs[i].font.size, expected[i].size);
        EXPECT_EQ(j.runs[i].valign, expected[i].valign);
        EXPECT_EQ(j.runs[i].leading_space, expected[i].leading);
        EXPECT_EQ(j.runs[i].letter_spacing, 0);
        EXPECT_EQ(j.runs[i].colour, 0xFF112233u);
        EXPECT_EQ(j.runs[i].text, expected[i].text);
    }
    EXPECT_TRUE(job(kPlexMono, "", kPlexSans, kPlexSans, 0, Halign::Left, 11, 300).runs.empty());
}

TEST_F(TextLayout, RunsShareTheLineBottomAndNotesSitAtItsTop) {
    TextJob j = job(kPlexMono, "Big[5]", kPlexSans, kPlexSans, 0, Halign::Left, 11, 0);
    // A smaller third run makes the rule visible: at 8 points in a line of 11 its top lies at 3,
    // so that its bottom is also at 11.
    j.runs.push_back({{kPlexMono, 8}, 0, Valign::Bottom, 0, 0, "small"});
    const Galley g = lay_out(fonts, j);
    ASSERT_EQ(g.lines.size(), 1u);
    EXPECT_EQ(g.lines[0].height, 11);
    EXPECT_EQ(g.size.y, 11);
    for (const PlacedGlyph& p : g.glyphs) {
        const float size = j.runs[p.run].font.size;
        const float bottom = p.pos.y + size;
        if (p.run == 1) {
            EXPECT_EQ(p.pos.y, 0) << "a note's top is its line's top";
            EXPECT_FLOAT_EQ(size, 6.82f);
        } else {
            EXPECT_EQ(bottom, 11) << "plain runs share their bottom";
        }
    }
    // The note follows its word after a one-point space.
    const float big = advance({kPlexSans, 11}, 'B') + advance({kPlexSans, 11}, 'i') + advance({kPlexSans, 11}, 'g');
    // "Big" takes glyphs 0 to 2, so glyph 3 is the note's digit.
    EXPECT_FLOAT_EQ(g.glyphs.at(3).pos.x, big + 1);
}

TEST_F(TextLayout, LetterSpacingWidensOnlyBetweenGlyphs) {
    TextJob j = plain_job({kPlexMono, 10}, 0, "ABCD", 0);
    const float plain = lay_out(fonts, j).size.x;
    j.runs[0].letter_spacing = 0.8f;
    // Four glyphs have three gaps, so the width grows by 2.4; spacing after the last glyph would
    // make it 3.2.
    EXPECT_FLOAT_EQ(lay_out(fonts, j).size.x, plain + 3 * 0.8f);
}

TEST_F(TextLayout, WrapsAtSpacesAcrossRunsAndInsideWordsTooLong) {
    const float a = advance({kPlexMono, 10}, 'a');
    struct Case {
        const char* text;
        float width_in_chars;
        std::vector<float> line_chars;  // width of each line in characters
    };
    // At 7.5 characters "aaa bbb" fits with 7, and the space after it is left out of the line's
    // width. A word too long for a line starts on a line of its own before it is broken, so "ab
    // abcdefgh" gives 2, 4, 4 and does not fill up the line of "ab".
    const Case cases[] = {
        {"aaa bbb ccc", 7.5f, {7, 3}},
        {"aaa **bbb** ccc", 7.5f, {7, 3}},     // bold in mono: the same widths
        {"aaa bbb ccc", 100, {11}},
        {"aaa bbb ccc", 0, {11}},              // no wrap width: one line
        {"abcdefghij", 4.5f, {4, 4, 2}},       // a word alone too wide breaks inside
        {"ab abcdefgh", 4.5f, {2, 4, 4}},
        {"aaa  bbb", 4, {3, 3}},               // the spaces stay at the end of the first line
        {"x", 0.5f, {1}},                      // every line keeps a glyph
    };
    for (const Case& c : cases) {
        const Galley g =
            lay_out(fonts, job(kPlexMono, c.text, kPlexMono, kPlexMono, 0, Halign::Left, 10, c.width_in_chars * a));
        std::vector<float> widths;
        // Rounding to hundredths of a character takes out float error, so the vectors can be
        // compared exactly.
        for (const TextLine& line : g.lines) widths.push_back(std::round(line.width / a * 100) / 100);
        EXPECT_EQ(widths, c.line_chars) << c.text;
        EXPECT_EQ(g.size.y, 10 * static_cast<float>(c.line_chars.size())) << c.text;
    }
}

TEST_F(TextLayout, LineFeedsBreakLines) {
    const Galley g = lay_out(fonts, plain_job({kPlexMono, 10}, 0, "ab\ncd\n\nef", 0));
    ASSERT_EQ(g.lines.size(), 4u);
    EXPECT_EQ(g.size.y, 40);
    // The empty line between two line feeds has no width but keeps its height of 10, which puts
    // the last line at 30.
    EXPECT_EQ(g.lines[2].width, 0);
    EXPECT_EQ(g.glyphs.size(), 6u);
    EXPECT_EQ(g.glyphs.back().pos.y, 30);
    EXPECT_EQ(g.glyphs.back().pos.x, advance({kPlexMono, 10}, 'e'));
}

TEST_F(TextLayout, RightAlignedLinesEndAtTheirAnchor) {
    const float a = advance({kPlexMono, 10}, 'a');
    const Galley g = lay_out(fonts, job(kPlexMono, "aaaa bb c", kPlexMono, kPlexMono, 0, Halign::Right, 10, 5.5f * a));
    ASSERT_EQ(g.lines.size(), 2u);
    // The anchor is x = 0 and the text lies to its left at negative x. "aaaa" and "bb c" are both
    // four characters wide, so both begin at -4 * a.
    for (const float end : line_ends(g)) EXPECT_NEAR(end, 0, 1e-4);
    EXPECT_NEAR(g.glyphs.front().pos.x, -4 * a, 1e-4);
    EXPECT_EQ(g.size.x, 4 * a);
}

TEST_F(TextLayout, EmptyTextTakesNoRoom) {
    const Galley g = lay_out(fonts, job(kPlexMono, "", kPlexMono, kPlexMono, 0, Halign::Left, 10, 100));
    // Empty text makes no runs and hence no lines, whereas "****" makes one run without text, and
    // that is enough for a line.
    EXPECT_TRUE(g.lines.empty());
    EXPECT_EQ(g.size.x, 0);
    EXPECT_EQ(g.size.y, 0);
    // An empty bold run still gives its line a height.
    EXPECT_EQ(lay_out(fonts, job(kPlexMono, "****", kPlexMono, kPlexMono, 0, Halign::Left, 10, 100)).size.y, 10);
}

}  // namespace
}  // namespace lathe::info
