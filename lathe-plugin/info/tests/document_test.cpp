// The embedded information document: its structure, and the engine figures it
// states, against what the code computes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lathe/engine.h"
#include "lathe/info/doc.h"
#include "lathe/model.h"

namespace lathe::info {
namespace {

using ::testing::ElementsAre;

enum class Kind { Paragraph, Table };

Kind kind_of(const Block& b) { return std::holds_alternative<Paragraph>(b) ? Kind::Paragraph : Kind::Table; }

// Parsed once and kept for the whole run, so the references handed out by section() and table_of()
// stay valid across tests.
const InfoDoc& document() {
    static const InfoDoc doc = parse(embedded_document());
    return doc;
}

// Sections count from 0, so section(5) is the sixth. at() throws on a missing one, which fails the
// test instead of reading out of bounds.
const Section& section(std::size_t i) { return document().sections.at(i); }

const Table& table_of(std::size_t section_index) {
    for (const Block& b : section(section_index).blocks)
        if (const Table* t = std::get_if<Table>(&b)) return *t;
    throw std::out_of_range("no table");
}

// A row too short for the column gives an empty string, so the result keeps one entry per row.
std::vector<std::string> column(const Table& t, std::size_t c) {
    std::vector<std::string> out;
    for (const Row& r : t.rows) out.push_back(c < r.size() ? r[c] : std::string());
    return out;
}

// 20116 -> "20,116"
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right so that a comma already placed does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. The index is signed because it can fall below
    // zero, at once for a two-digit number.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The captions are matched just at their fixed parts; the measured figures in them are checked by
// the Figures tests.
TEST(Document, HeaderReadoutsAndStatus) {
    const InfoDoc& doc = document();
    EXPECT_EQ(doc.label, "INFO");
    EXPECT_EQ(doc.back, "CONTROLS");
    ASSERT_EQ(doc.readouts.size(), 3u);
    EXPECT_THAT(doc.readouts[0].caption, ::testing::StartsWith("Clicks found \xC2\xB7 vs "));
    EXPECT_THAT(doc.readouts[1].caption, ::testing::StartsWith("Clean audio touched \xC2\xB7 vs "));
    EXPECT_THAT(doc.readouts[2].caption, ::testing::StartsWith("Real time \xC2\xB7 "));
    EXPECT_THAT(doc.readouts[2].caption, ::testing::EndsWith(" of one core"));
    EXPECT_THAT(doc.status_left, ::testing::StartsWith("PARVOLIN"));
    EXPECT_EQ(doc.status_right, "Results vary by recording");
}

TEST(Document, SectionsInOrderWithTheirBlocks) {
    const InfoDoc& doc = document();
    ASSERT_EQ(doc.sections.size(), 8u);
    const struct {
        std::string title_start;
        std::vector<Kind> blocks;
    } expected[] = {
        {"More music. Fewer clicks.", {Kind::Paragraph}},
        {"Measured on ", {Kind::Table}},
        {"Choose your balance [3]", {Kind::Paragraph}},
        {"Loud or quiet passages [4]", {Kind::Table}},
        {"Percussion protection", {Kind::Paragraph}},
        {"Engine [5]", {Kind::Table}},
        {"Platforms and formats", {Kind::Table}},
        {"Notes", std::vector<Kind>(6, Kind::Paragraph)},
    };
    // Compares the kinds of the blocks in order, so a stray blank line that splits a paragraph or
    // table in two fails here.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_THAT(section(i).title, ::testing::StartsWith(expected[i].title_start));
        std::vector<Kind> kinds;
        for (const Block& b : section(i).blocks) kinds.push_back(kind_of(b));
        EXPECT_EQ(kinds, expected[i].blocks) << section(i).title;
    }
    EXPECT_THAT(section(1).title, ::testing::EndsWith(" tracks it never trained on [1]"));

    // Section 3 sets two runs in bold.
    const std::string& balance = std::get<Paragraph>(section(2).blocks[0]).text;
    // The parser leaves bold markers in the text, and one run has two asterisks on either side: 2
    // × 4 = 8.
    EXPECT_EQ(std::count(balance.begin(), balance.end(), '*'), 8);

    // The notes start with their markers in order and close with the caveat.
    for (int n = 1; n <= 5; ++n)
        EXPECT_THAT(std::get<Paragraph>(section(7).blocks[n - 1]).text,
                    ::testing::StartsWith("[" + std::to_string(n) + "] "));
    EXPECT_EQ(std::get<Paragraph>(section(7).blocks[5]).text, "Results vary by recording.");
}

TEST(Document, TablesHeadersAndRowLabels) {
    const Table& measured = table_of(1);
    ASSERT_TRUE(measured.header.has_value());
    EXPECT_EQ(measured.header->at(0), "What matters for your transfer");
    EXPECT_THAT(measured.header->at(1), ::testing::StartsWith("Parvolin"));
    EXPECT_EQ(measured.header->at(2), "Classical");
    EXPECT_THAT(column(measured, 0),
                ElementsAre("Reference clicks found", "False alarms per minute", "Reference-clean audio touched"));

    const Table& loudness = table_of(3);
    ASSERT_TRUE(loudness.header.has_value());
    EXPECT_EQ(loudness.header->at(0), "Background loudness");
    EXPECT_EQ(loudness.header->at(1), measured.header->at(1));
    EXPECT_EQ(loudness.header->at(2), "Classical");
    // The literals are split after the minus sign because a hex escape takes in the hex digits
    // that follow: "\x92" joined to "45" would be one escape.
    EXPECT_THAT(column(loudness, 0),
                ElementsAre("< \xE2\x88\x92" "45 dBFS", "\xE2\x88\x92" "45 \xE2\x80\xA6 \xE2\x88\x92" "30 dBFS",
                            "\xE2\x88\x92" "30 \xE2\x80\xA6 \xE2\x88\x92" "18 dBFS", "> \xE2\x88\x92" "18 dBFS"));

    const Table& engine_table = table_of(5);
    EXPECT_FALSE(engine_table.header.has_value());
    for (const Row& r : engine_table.rows) EXPECT_EQ(r.size(), 2u);
    EXPECT_THAT(column(engine_table, 0),
                ElementsAre("High Efficiency Model", "Detector look-ahead", "Latency at 48 kHz (reported to host)",
                            ::testing::StartsWith("Throughput, one "), "Unflagged samples [2]"));
    EXPECT_EQ(engine_table.rows.back()[1], "bit-exact");

    const Table& platforms = table_of(6);
    ASSERT_TRUE(platforms.header.has_value());
    EXPECT_EQ(*platforms.header, (Row{"Lamp", "Platform", "Status"}));
    const std::vector<std::string> lamps = column(platforms, 0);
    ASSERT_FALSE(lamps.empty());
    EXPECT_EQ(lamps.front(), "green");
    EXPECT_EQ(platforms.rows.front()[1], "Linux x86-64, Debian 12");
    EXPECT_EQ(lamps.back(), "") << "the formats row has no lamp";
    // Stops one short of the end to leave out the formats row. Written as i + 1 so that nothing is
    // subtracted from an unsigned size.
    for (std::size_t i = 0; i + 1 < lamps.size(); ++i) EXPECT_THAT(lamps[i], ::testing::AnyOf("green", "amber", "off"));
}

// "bit-exact" names the engine test that shows it.
TEST(Document, BitExactCitesAnEngineTestThatExists) {
    // Block 1 is note [2], the one that the "Unflagged samples [2]" row points to.
    const std::string note = std::get<Paragraph>(section(7).blocks.at(1)).text;
    const std::string cited = "Stream.OutputIsInputDelayedBitForBitAtEveryRateAndLevel";
    ASSERT_NE(note.find(cited), std::string::npos) << note;
    // If the file cannot be opened, text stays empty and the search below fails the test.
    std::ifstream source(LATHE_ENGINE_STREAM_TEST);
    const std::string text{std::istreambuf_iterator<char>(source), {}};
    // The note uses the dotted form that GoogleTest prints, the source the macro form. Renaming
    // the engine test therefore means changing the note and both strings here.
    EXPECT_NE(text.find("TEST(Stream, OutputIsInputDelayedBitForBitAtEveryRateAndLevel)"), std::string::npos);
}

// Weight count and size, look-ahead and the three latencies at 48 kHz are
// what the embedded model and the engine built from it say.
TEST(Document, EngineFiguresAreWhatTheCodeComputes) {
    const Model model = Model::embedded();
    std::uint64_t weights = 0;
    for (const Tensor& t : model.tensors) weights += t.values.size();
    const double rate = 48000.0;

    std::string latencies;
    // The order 0, 1, 2 must match Off, Standard, Extended in the row's closing words.
    for (const std::uint8_t level : {0, 1, 2}) {
        // latency() is counted in samples, so dividing by the rate gives seconds.
        const double seconds = static_cast<double>(Declicker::new_with(model, level, static_cast<float>(rate)).latency()) / rate;
        if (!latencies.empty()) latencies += " \xC2\xB7 ";
        // Whole milliseconds below one second, otherwise seconds with two decimals: 0.25 gives
        // "250 ms" and 1.5 gives "1.50 s".
        latencies += seconds < 1.0 ? fixed(seconds * 1000.0, 0) + " ms" : fixed(seconds, 2) + " s";
    }
    const Table& engine_table = table_of(5);
    // With four bytes to a float, 5,029 weights would read "5,029 weights · 20,116 bytes".
    EXPECT_EQ(engine_table.rows.at(0).at(1),
              grouped(weights) + " weights \xC2\xB7 " + grouped(weights * sizeof(float)) + " bytes");
    // A value of 480 would give 480 / 48000 × 1000, shown as "10.0 ms".
    EXPECT_EQ(engine_table.rows.at(1).at(1), fixed(static_cast<double>(model.net_config.d) / rate * 1000.0, 1) + " ms");
    EXPECT_EQ(engine_table.rows.at(2).at(1),
              latencies + " (protection Off \xC2\xB7 Standard \xC2\xB7 Extended)");
}

}  // namespace
}  // namespace lathe::info
