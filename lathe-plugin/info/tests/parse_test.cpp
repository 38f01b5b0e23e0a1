/*
 * Feeds parse() short documents written as string literals and compares the fields of the InfoDoc
 * that comes back. One test runs a document with all the parts; the others take up headings, field
 * lines, readouts, data sheet blocks, tables and line endings, some as lists of cases that print
 * their input on failure. The helpers paragraph() and table() throw when a block is of the other
 * kind, which fails the test.
 */
#include "lathe/info/doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lathe::info {
namespace {

using ::testing::ElementsAre;

const Paragraph& paragraph(const Block& b) { return std::get<Paragraph>(b); }
const Table& table(const Block& b) { return std::get<Table>(b); }

// The blocks of the document's only section.
const std::vector<Block>& blocks_of(const InfoDoc& doc) {
    EXPECT_EQ(doc.sections.size(), 1u);
    // EXPECT_EQ does not leave the function, so an empty list is needed to return when there is no
    // section. It is static because a reference to it goes out.
    static const std::vector<Block> none;
    return doc.sections.empty() ? none : doc.sections.front().blocks;
}

TEST(Parse, EveryPartOfADocument) {
    // The carriage returns and the indent before "Caption:" go when the parser trims the lines.
    // The section "Two" is followed at once by another "## " heading.
    const InfoDoc doc = parse(
        "# a comment naming the document\r\n"
        "guidance before any heading\r\n"
        "## Header band\r\n"
        "- Section label: INFO\r\n"
        "- Back key: HOME\r\n"
        "## Readouts (two)\r\n"
        "*guide*\r\n"
        "1. Number: >76%\r\n"
        "   Caption: First \r\n"
        "2. Number:\t0.030 %\r\n"
        "## Data sheet\r\n"
        "### One  [1]\r\n"
        "Some **bold**\r\n"
        "text.\r\n"
        "\r\n"
        "| A | B |\r\n"
        "|---|--:|\r\n"
        "| x | 1 |\r\n"
        "### Two\r\n"
        "## Status band\r\n"
        "- Left: LEFT \xC2\xB7 TEXT\r\n"
        "- Right: right\r\n");
    EXPECT_EQ(doc.label, "INFO");
    EXPECT_EQ(doc.back, "HOME");
    ASSERT_EQ(doc.readouts.size(), 2u);
    EXPECT_EQ(doc.readouts[0].number, ">76%");
    EXPECT_EQ(doc.readouts[0].caption, "First");
    EXPECT_EQ(doc.readouts[1].number, "0.030 %");
    EXPECT_EQ(doc.readouts[1].caption, "");
    ASSERT_EQ(doc.sections.size(), 2u);
    // Titles are just trimmed, so both spaces stay; paragraph text would have them collapsed to
    // one.
    EXPECT_EQ(doc.sections[0].title, "One  [1]");
    ASSERT_EQ(doc.sections[0].blocks.size(), 2u);
    EXPECT_EQ(paragraph(doc.sections[0].blocks[0]).text, "Some **bold** text.");
    const Table& t = table(doc.sections[0].blocks[1]);
    EXPECT_EQ(t.header, (Row{"A", "B"}));
    EXPECT_THAT(t.rows, ElementsAre(Row{"x", "1"}));
    EXPECT_EQ(doc.sections[1].title, "Two");
    EXPECT_TRUE(doc.sections[1].blocks.empty());
    EXPECT_EQ(doc.status_left, "LEFT \xC2\xB7 TEXT");
    EXPECT_EQ(doc.status_right, "right");
}

TEST(Parse, HeadingsChooseTheModeByTheirStart) {
    struct Case {
        const char* heading;
        bool header_mode;
    };
    // The failing cases miss a valid heading in one point: "Head" and "Heade" are too short, "The
    // Header" starts wrongly, "### Header" has a mark too many, "##Header" lacks the space, and
    // "header band" has the wrong case.
    const Case cases[] = {
        {"## Header band", true},  {"## Headers", true},   {"##   Header\t", true},
        {"## Head", false},        {"## Heade", false},    {"## The Header", false},
        {"### Header", false},     {"##Header", false},    {"## header band", false},
    };
    for (const Case& c : cases) {
        const InfoDoc doc = parse(std::string(c.heading) + "\n- Section label: INFO\n");
        EXPECT_EQ(doc.label, c.header_mode ? "INFO" : "") << c.heading;
    }
    // A rest of five bytes or fewer selects nothing, even a known start.
    EXPECT_EQ(parse("## Readouts\n1. Number: 5\n## Statu\n- Left: L\n").readouts.size(), 1u);
    // "Status" has six bytes, so its first five, "Statu", fall just under the limit.
    EXPECT_EQ(parse("## Statu\n- Left: L\n").status_left, "");
    // A further heading of no known kind ends the mode.
    EXPECT_EQ(parse("## Header\n## Other things\n- Section label: X\n").label, "");
}

TEST(Parse, HeaderAndStatusLines) {
    struct Case {
        const char* body;
        const char* label;
        const char* back;
    };
    // The last case is ignored on both lines: the first lacks the dash, the second has two spaces
    // after it.
    const Case cases[] = {
        {"- Section label INFO\n", "", ""},                   // no ": " gives an empty label
        {"- Section label: A\n- Section label: B\n", "B", ""},  // a later line replaces
        {"- Back key: X\n- Section label: a: b\n", "b", "X"},
        {"Section label: A\n-  Back key: B\n", "", ""},
    };
    for (const Case& c : cases) {
        const InfoDoc doc = parse(std::string("## Header\n") + c.body);
        EXPECT_EQ(doc.label, c.label) << c.body;
        EXPECT_EQ(doc.back, c.back) << c.body;
    }
    // The tag needs no space after its colon, the later Left replaces the first, and "-Right:" is
    // ignored for want of a space after the dash.
    const InfoDoc status = parse("## Status\n- Left:x\n- Right:  y z \n- Left: again\n-Right: no\n");
    EXPECT_EQ(status.status_left, "again");
    EXPECT_EQ(status.status_right, "y z");
}

TEST(Parse, ReadoutsAndCaptions) {
    // "Number: not a readout" has no ". " in front of the tag and is ignored. The second caption
    // overwrites the first, and the closing "Caption:" sets an empty one.
    const InfoDoc doc = parse(
        "## Readouts\n"
        "Caption: before any readout\n"
        "1. Number: 43 \xC3\x97\n"
        "Caption: first\n"
        "Caption: second\n"
        "Number: not a readout\n"
        "x. Number: a. Number: b\n"
        "  Caption:\n");
    ASSERT_EQ(doc.readouts.size(), 2u);
    EXPECT_EQ(doc.readouts[0].number, "43 \xC3\x97");
    EXPECT_EQ(doc.readouts[0].caption, "second");
    EXPECT_EQ(doc.readouts[1].number, "a. Number: b");
    EXPECT_EQ(doc.readouts[1].caption, "");
}

TEST(Parse, DataSheetBlocks) {
    // Text before the first section and outside the data sheet is dropped.
    EXPECT_TRUE(parse("### Title\ntext\n").sections.empty());
    // The mode is right here, but with no "###" title yet both the paragraph and the table have no
    // section to go to.
    EXPECT_TRUE(parse("## Data sheet\ntext\n\n| a |\n").sections.empty());

    // Four blocks come out: the row "| a |" ends the paragraph, the blank line parts the two
    // tables, and the bold line ends the second. "lost" is flushed by the title while there is no
    // section yet, and so dropped.
    const InfoDoc doc = parse(
        "## Data sheet\n"
        "lost\n"
        "### S\n"
        "one\n"
        "# a comment does not end a paragraph\n"
        "*a guide neither*\n"
        "two\n"
        "| a |\n"
        "| b |\n"
        "\n"
        "| c |\n"
        "**bold** line\n"
        "###\n"
        "*\n");
    const auto& blocks = blocks_of(doc);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(paragraph(blocks[0]).text, "one two");
    EXPECT_THAT(table(blocks[1]).rows, ElementsAre(Row{"a"}, Row{"b"}));
    EXPECT_THAT(table(blocks[2]).rows, ElementsAre(Row{"c"}));
    EXPECT_EQ(paragraph(blocks[3]).text, "**bold** line ### *");
    EXPECT_FALSE(table(blocks[1]).header.has_value());
}

TEST(Parse, TableRowsHeadersAndSeparators) {
    struct Case {
        const char* lines;
        std::optional<Row> header;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"| A | B |\n|---|---|\n| 1 | 2 |\n", Row{"A", "B"}, {{"1", "2"}}},
        // The Engine table: a header row of empty cells is dropped.
        {"| | |\n|---|---|\n| x | y |\n", std::nullopt, {{"x", "y"}}},
        // Without an alignment row as the second line there is no header,
        // and separator lines anywhere are still removed, dash rows included.
        {"| A |\n| B |\n|---|\n| C |\n| --- | -- |\n", std::nullopt, {{"A"}, {"B"}, {"C"}}},
        {"|---|\n| A |\n", std::nullopt, {{"A"}}},
        // Only a header: the table has no rows.
        {"| A |\n|:-:|\n", Row{"A"}, {}},
        {"|---|\n", std::nullopt, {}},
        // Cells: outer bars all go, inner ones split, a blank first cell stays.
        {"|| x  \xC2\xA0 y |z||\n", std::nullopt, {{"x y", "z"}}},
        {"| | b |\n", std::nullopt, {{"", "b"}}},
        {"|\n", std::nullopt, {{""}}},
        {"| a || c\n", std::nullopt, {{"a", "", "c"}}},
    };
    for (const Case& c : cases) {
        const InfoDoc doc = parse(std::string("## Data sheet\n### T\n") + c.lines);
        const auto& blocks = blocks_of(doc);
        // Holds for a lone separator line as well: it gives a table block with no rows.
        ASSERT_EQ(blocks.size(), 1u) << c.lines;
        EXPECT_EQ(table(blocks[0]).header, c.header) << c.lines;
        EXPECT_EQ(table(blocks[0]).rows, c.rows) << c.lines;
    }
}

TEST(Parse, LineEndings) {
    const InfoDoc unix_doc = parse("## Status\n- Left: a\n- Right: b\n");
    // No line feed follows the last line here, which must be read all the same.
    const InfoDoc dos_doc = parse("## Status\r\n- Left: a\r\n- Right: b");
    EXPECT_EQ(dos_doc.status_left, unix_doc.status_left);
    EXPECT_EQ(dos_doc.status_right, "b");
    // A trailing line feed starts no further line, so the paragraph is one line.
    const InfoDoc doc = parse("## Data sheet\n### T\nx\n");
    EXPECT_EQ(paragraph(blocks_of(doc).at(0)).text, "x");
    EXPECT_TRUE(parse("").sections.empty());
}

}  // namespace
}  // namespace lathe::info
