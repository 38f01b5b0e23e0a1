// Every measured figure of the embedded document against the list that
// tools/info/measure wrote. A figure is rounded only ever against us: what is
// better higher (clicks found, speed) is rounded down for the engine and up
// for the classical filter, what is better lower (false alarms, audio
// touched, share of a core) the other way round.
#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lathe/info/doc.h"

namespace lathe::info {
namespace {

using ::testing::HasSubstr;

class Figures : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(LATHE_INFO_FIGURES);
        ASSERT_TRUE(in) << "cannot read " << LATHE_INFO_FIGURES << ": run tools/info/measure";
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.front() == '#') continue;
            const std::size_t space = line.find(' ');
            ASSERT_NE(space, std::string::npos) << line;
            figures.emplace(line.substr(0, space), line.substr(space + 1));
        }
    }

    const std::string& text(const std::string& key) const {
        const auto it = figures.find(key);
        if (it == figures.end()) throw std::out_of_range("no figure " + key);
        return it->second;
    }
    double number(const std::string& key) const { return std::stod(text(key)); }
    std::string count(const std::string& key) const { return std::to_string(std::llround(number(key))); }
    const std::string quality = "quality.48000.";

    std::map<std::string, std::string> figures;
    const InfoDoc doc = parse(embedded_document());
};

enum class Round { down, up };

// `value` with `decimals` decimals, rounded in the given direction.
std::string rounded(double value, int decimals, Round direction) {
    const double scale = std::pow(10.0, decimals);
    // A hair of tolerance so that a figure stored as 76.5 is not taken for 76.4999...
    const double scaled = value * scale;
    const double whole = direction == Round::down ? std::floor(scaled + 1e-9) : std::ceil(scaled - 1e-9);
    // Adding +0 turns the -0 that ceil gives a zero figure into 0, which prints without a sign.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, whole / scale + 0.0);
    return buf;
}
// Our figure where higher is better, and the peer's where lower is better.
std::string down(double v, int decimals) { return rounded(v, decimals, Round::down); }
std::string up(double v, int decimals) { return rounded(v, decimals, Round::up); }

const Table& table_in(const Section& s) {
    for (const Block& b : s.blocks)
        if (const Table* t = std::get_if<Table>(&b)) return *t;
    throw std::out_of_range("no table in " + s.title);
}

std::string paragraph(const Section& s, std::size_t i) { return std::get<Paragraph>(s.blocks.at(i)).text; }

TEST_F(Figures, Readouts) {
    const double found = number(quality + "engine.found_percent");
    ASSERT_EQ(doc.readouts.size(), 3u);
    // ">76%": more than the whole percent shown.
    ASSERT_GT(found, std::floor(found)) << "a whole figure is shown without \">\"";
    EXPECT_EQ(doc.readouts[0].number, ">" + down(found, 0) + "%");
    EXPECT_EQ(doc.readouts[0].caption,
              "Clicks found \xC2\xB7 vs " + up(number(quality + "adeclick.found_percent"), 0) + "% classical");
    EXPECT_EQ(doc.readouts[1].number, up(number(quality + "engine.touched_percent"), 3) + " %");
    EXPECT_EQ(doc.readouts[1].caption,
              "Clean audio touched \xC2\xB7 vs " + down(number(quality + "adeclick.touched_percent"), 3) + "%");
    const double factor = number("engine.48000.clean.realtime_factor");
    EXPECT_EQ(doc.readouts[2].number, down(factor, 0) + " \xC3\x97");
    EXPECT_EQ(doc.readouts[2].caption, "Real time \xC2\xB7 " + up(100 / factor, 1) + "% of one core");
}

TEST_F(Figures, MeasuredTable) {
    const Section& s = doc.sections.at(1);
    EXPECT_EQ(s.title, "Measured on " + count(quality + "tracks") + " tracks it never trained on [1]");
    const auto value = [&](const char* system, const char* what) { return number(quality + system + "." + what); };
    const std::vector<Row> expected = {
        {"Reference clicks found", down(value("engine", "found_percent"), 1) + " %",
         up(value("adeclick", "found_percent"), 1) + " %"},
        {"False alarms per minute", up(value("engine", "false_alarms_per_minute"), 1),
         down(value("adeclick", "false_alarms_per_minute"), 1)},
        {"Reference-clean audio touched", up(value("engine", "touched_percent"), 3) + " %",
         down(value("adeclick", "touched_percent"), 3) + " %"},
    };
    EXPECT_EQ(table_in(s).rows, expected);
}

TEST_F(Figures, LoudnessBars) {
    const Table& t = table_in(doc.sections.at(3));
    ASSERT_EQ(t.rows.size(), 4u);
    std::vector<std::string> counts;
    for (std::size_t b = 0; b < 4; ++b) {
        const std::string bin = ".loudness" + std::to_string(b) + ".";
        const double clicks = number(quality + "engine" + bin + "clicks");
        EXPECT_EQ(clicks, number(quality + "adeclick" + bin + "clicks")) << "both are scored on the same clicks";
        const bool enough = clicks >= 20;
        EXPECT_EQ(t.rows[b].at(1), enough ? down(number(quality + "engine" + bin + "found_percent"), 1) + " %" : "n/a");
        EXPECT_EQ(t.rows[b].at(2), enough ? up(number(quality + "adeclick" + bin + "found_percent"), 1) + " %" : "n/a");
        counts.push_back(count(quality + "engine" + bin + "clicks"));
    }
    EXPECT_THAT(paragraph(doc.sections.at(7), 3),
                HasSubstr("The bands hold " + counts[0] + ", " + counts[1] + ", " + counts[2] + " and " + counts[3] +
                          " clicks"));
}

TEST_F(Figures, ThroughputAndNotes) {
    const double factor = number("engine.48000.clean.realtime_factor");
    const Row& throughput = table_in(doc.sections.at(5)).rows.at(3);
    EXPECT_EQ(throughput, (Row{"Throughput, one " + text("processor") + " core", down(factor, 0) + "\xC3\x97 real time"}));
    const Section& notes = doc.sections.at(7);
    EXPECT_THAT(paragraph(notes, 0), HasSubstr(count(quality + "clicks") + " synthetic clicks"));
    EXPECT_THAT(paragraph(notes, 0), HasSubstr(count(quality + "tracks") + " music tracks"));
    EXPECT_THAT(paragraph(notes, 4), HasSubstr("one core of an " + text("processor")));
    EXPECT_THAT(paragraph(notes, 4), HasSubstr("detector alone runs " +
                                               down(number("detector.48000.realtime_factor"), 0) + "\xC3\x97 real time"));
}

}  // namespace
}  // namespace lathe::info
