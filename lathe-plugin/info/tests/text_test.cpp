/*
 * Table-driven checks of the text helpers: whitespace, code point counts, labels, separator lines,
 * marked-up spans, numbers with units, and case mapping. The tests share no state, so each can run
 * alone. Non-ASCII input is spelled as UTF-8 bytes in hex escapes, and a literal is broken where a
 * following character such as 4 or b would otherwise be read as one more hex digit. In the tables
 * the input is streamed into the failure message to identify the failing row.
 */
#include "lathe/info/text.h"

#include "lathe/info/casing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lathe::info {
namespace {

TEST(Text, TrimAndCollapseUseEveryUnicodeWhitespace) {
    struct Case {
        const char* text;
        const char* trimmed;
        const char* collapsed;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n ", "", ""},
        {"\xC2\xA0" "a b\xC2\xA0", "a b", "a b"},                       // no-break space
        {"\xE3\x80\x80" "a\xE3\x80\x80\xE3\x80\x80" "b", "a\xE3\x80\x80\xE3\x80\x80" "b", "a b"},  // ideographic
        {"\tone\t\ttwo\r", "one\t\ttwo", "one two"},
        {"a\xE2\x80\xAF" "b\xE2\x80\x89" "c", "a\xE2\x80\xAF" "b\xE2\x80\x89" "c", "a b c"},  // narrow, thin
        {"\xC2\x85x\xE1\x9A\x80", "x", "x"},                              // NEL, ogham space mark
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},     // zero-width space is no whitespace
        {"\xC3\xA9 \xE2\x88\x92" "45", "\xC3\xA9 \xE2\x88\x92" "45", "\xC3\xA9 \xE2\x88\x92" "45"},
    };
    // trim touches only the ends, so inner runs survive it: the tab case keeps both tabs between
    // its words. collapse also strips the ends, and turns each inner run, even a single narrow
    // space, into one ASCII space.
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
        EXPECT_EQ(collapse(c.text), c.collapsed) << c.text;
    }
}

TEST(Text, CodePointsCountCharactersNotBytes) {
    EXPECT_EQ(code_points(""), 0u);
    EXPECT_EQ(code_points("Parvolin"), 8u);
    // 3 for the first number, then space, ellipsis and space, then 3 again make 9; the same text
    // is 15 bytes long.
    EXPECT_EQ(code_points("\xE2\x88\x92" "45 \xE2\x80\xA6 \xE2\x88\x92" "30"), 9u);  // "−45 … −30"
}

TEST(Text, AfterColonTakesTheLastColonSpace) {
    EXPECT_EQ(after_colon("- Section label: INFO"), "INFO");
    // What follows the last colon and space is trimmed as well, here of a no-break space and a
    // carriage return. A colon without a space does not count, so an empty result can mean either
    // no label or nothing after it.
    EXPECT_EQ(after_colon("a: b: \xC2\xA0 c \r"), "c");
    EXPECT_EQ(after_colon("- Section label:INFO"), "");
    EXPECT_EQ(after_colon("ends in: "), "");
}

TEST(Text, SeparatorLines) {
    struct Case {
        const char* line;
        bool separator;
    };
    // A separator starts with a pipe once outer spaces are gone, holds at least one dash, and
    // needs no closing pipe. An inner tab or a letter rules the line out.
    const Case cases[] = {
        {"|---|--:|", true},   {"  | :-- | --- |  ", true}, {"|-", true},
        {"|||", false},        {"---|---", false},          {"| --- | x |", false},
        {"|\t---|", false},    {"", false},                 {"| : |", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_separator(c.line), c.separator) << c.line;
}

TEST(Text, SpansOfMarkedUpText) {
    using K = SpanKind;
    struct Case {
        const char* text;
        std::vector<Span> spans;
    };
    // Only digits between brackets make a note, and brackets inside bold text stay plain
    // characters. In the triple-asterisk case the first two open the bold span and the third
    // belongs to its text. A failed bracket does not end the search: in the nested case the second
    // one still gives note 2.
    const Case cases[] = {
        {"", {}},
        {"plain words **bold words** [3]",
         {{K::Plain, "plain words "}, {K::Bold, "bold words"}, {K::Note, "3"}}},
        {"unpaired ** stays", {{K::Plain, "unpaired ** stays"}}},
        {"a **** b", {{K::Plain, "a "}, {K::Bold, ""}, {K::Plain, " b"}}},
        {"***x**", {{K::Bold, "*x"}}},
        {"[12] first", {{K::Note, "12"}, {K::Plain, " first"}}},
        {"two  [1]", {{K::Plain, "two "}, {K::Note, "1"}}},  // only one space goes
        {" [1]", {{K::Note, "1"}}},
        {"[a] and [] and [1a] and [", {{K::Plain, "[a] and [] and [1a] and ["}}},
        {"x[1[2]", {{K::Plain, "x[1"}, {K::Note, "2"}}},
        {"**[1]**", {{K::Bold, "[1]"}}},
        {"\xE2\x88\x92[5]\xC2\xB7", {{K::Plain, "\xE2\x88\x92"}, {K::Note, "5"}, {K::Plain, "\xC2\xB7"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(spans(c.text), c.spans) << c.text;
}

TEST(Text, NumberIn) {
    struct Case {
        const char* text;
        std::optional<float> number;
    };
    // The first run of digits and dots that starts with a digit is taken whole: a run with two
    // dots yields nothing rather than its valid front part, while a comma simply ends the run, so
    // 20,116 reads as 20.
    const Case cases[] = {
        {">76%", 76.0f},
        {"0.030 %", 0.03f},
        {"< \xE2\x88\x92" "45 dBFS", 45.0f},   // the minus sign is not read
        {"-3", 3.0f},
        {"5.", 5.0f},
        {"x.5", 5.0f},                        // the run starts at the digit
        {"1.2.3", std::nullopt},
        {"12..", std::nullopt},
        {"n/a", std::nullopt},
        {"", std::nullopt},
        {"20,116", 20.0f},
        {"7 and 9", 7.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(number_in(c.text), c.number) << c.text;
    // Numbers outside the float range still give a result: sixty nines exceed the largest float
    // and become infinity, and 1e-61 in the next check is below the smallest one and becomes zero.
    EXPECT_EQ(number_in(std::string(60, '9')), std::numeric_limits<float>::infinity());
    EXPECT_EQ(number_in("0." + std::string(60, '0') + "1"), 0.0f);
}

TEST(Text, SplitUnit) {
    struct Case {
        const char* text;
        const char* value;
        const char* unit;
    };
    // The unit is what follows the last digit, so the digits in v2 and x3 stay in the value. Text
    // without a digit is all value and has an empty unit.
    const Case cases[] = {
        {">76%", ">76", "%"},
        {"0.030 %", "0.030", "%"},
        {"43 \xC3\x97", "43", "\xC3\x97"},
        {"INFO", "INFO", ""},
        {"\xC2\xA0 12 \xE2\x80\x89ms\t", "12", "ms"},
        {"", "", ""},
        {"v2 x3 kB", "v2 x3", "kB"},
    };
    for (const Case& c : cases) {
        const auto [value, unit] = split_unit(c.text);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(unit, c.unit) << c.text;
    }
}

TEST(Text, FullUnicodeCaseMapping) {
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"Stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},                      // ß has no single capital
        {"Notes", "NOTES", "notes"},
        {"GREEN", "GREEN", "green"},
        {"\xC3\xA9t\xC3\xA9 \xCE\xA3\xCE\xB1", "\xC3\x89T\xC3\x89 \xCE\xA3\xCE\x91", "\xC3\xA9t\xC3\xA9 \xCF\x83\xCE\xB1"},
        {"\xEF\xAC\x81x", "FIX", "\xEF\xAC\x81x"},                                // the ligature fi
        {"i\xC4\xB0", "I\xC4\xB0", "ii\xCC\x87"},                                 // root locale, not Turkish
        {"< \xE2\x88\x92" "45 dBFS", "< \xE2\x88\x92" "45 DBFS", "< \xE2\x88\x92" "45 dbfs"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upper(c.text), c.upper) << c.text;
        EXPECT_EQ(lower(c.text), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace lathe::info
