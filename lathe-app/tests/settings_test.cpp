// The settings file: the reading rules, the exact written form, and the file
// on disk under a HOME of the test's own.
#include "lathe/app/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <csignal>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "home_folder.h"

namespace lathe::app {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below. Sensitivity is printed a second time because written_form replaces values that are not
// finite: an infinite one appears there as 100.0, and only the raw number tells it from a real
// 100.
void PrintTo(const Settings& s, std::ostream* out) {
    *out << settings::written_form(s) << " (sensitivity " << s.sensitivity << ")";
}

namespace {

namespace fs = std::filesystem;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Starts from the defaults and applies one change, so an expectation names only the fields that
// differ from them. The lambdas passed in capture nothing, which is what lets them convert to a
// plain function pointer.
Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

// One fault voids the whole text: parse then gives no value instead of keeping the good keys.
// Hence "{}" expects the defaults, which proves it was accepted, while an empty text expects
// nullopt.
TEST(SettingsParse, ReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Settings> expected;  // none: invalid, so the defaults
    };
    const Settings defaults;
    // Each field gets a value other than its default, so a key that parse dropped or stored in the
    // wrong place makes the comparison fail.
    Settings every;
    every.input = "In";
    every.in_route = {2, 3};
    every.output = "Out";
    every.out_route = {4, 4};
    every.rate = 96000;
    every.sensitivity = 12.5f;
    every.protection = 1;
    every.monitor = 1;
    // The number cases sit on the edges of the field types: 4294967295 is the last rate that fits
    // 32 bits, 65535 the last channel for 16, 255 the last protection for 8. Sensitivity has no
    // such limit: 1e39 is a valid double but too large for a float, so it becomes infinity, while
    // 1e400 does not even fit a double and is invalid. Unknown keys are skipped, even when
    // doubled, but their values must still be valid JSON.
    const std::vector<Case> cases{
        {"empty", "", std::nullopt},
        {"whitespace only", " \t\r\n", std::nullopt},
        {"empty object", "{}", defaults},
        {"empty object in JSON whitespace", " \t\r\n{}\n\n ", defaults},
        {"text after the object", "{} x", std::nullopt},
        {"a second value", "{}{}", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"every key",
         R"({"input": "In", "in_route": {"left": 2, "right": 3}, "output": "Out", "out_route": [4, 4],
             "rate": 96000, "sensitivity": 12.5, "protection": 1, "monitor": 1})",
         every},
        {"keys in any order", R"({"monitor": 1, "protection": 1, "sensitivity": 12.5, "rate": 96000,
             "out_route": [4, 4], "output": "Out", "in_route": [2, 3], "input": "In"})", every},
        {"array of eight", R"(["In", [2, 3], "Out", {"right": 4, "left": 4}, 96000, 12.5, 1, 1])", every},
        {"array of two", R"([null, [2, 3]])", with([](Settings& s) { s.in_route = {2, 3}; })},
        {"empty array", "[]", defaults},
        {"ninth element", R"(["In", [2, 3], "Out", [4, 4], 96000, 12.5, 1, 1, 0])", std::nullopt},
        {"sensitivity the integer 30", R"({"sensitivity": 30})", with([](Settings& s) { s.sensitivity = 30; })},
        {"sensitivity -5", R"({"sensitivity": -5})", with([](Settings& s) { s.sensitivity = -5; })},
        {"sensitivity 1e39", R"({"sensitivity": 1e39})", with([](Settings& s) { s.sensitivity = kInf; })},
        {"sensitivity -1e39", R"({"sensitivity": -1e39})", with([](Settings& s) { s.sensitivity = -kInf; })},
        {"sensitivity 2^64 arrives as a double", R"({"sensitivity": 18446744073709551616})",
         with([](Settings& s) { s.sensitivity = 18446744073709551616.0f; })},
        {"sensitivity beyond doubles", R"({"sensitivity": 1e400})", std::nullopt},
        {"sensitivity null", R"({"sensitivity": null})", std::nullopt},
        {"sensitivity as text", R"({"sensitivity": "50"})", std::nullopt},
        {"rate null, input, extra key holding an array with an object",
         R"({"rate": null, "input": "Deck", "extra": [{"a": [1, true, null]}]})",
         with([](Settings& s) { s.input = "Deck"; })},
        {"rate twice", R"({"rate": 44100, "rate": 48000})", std::nullopt},
        {"unknown key twice", R"({"x": 1, "x": 2})", defaults},
        {"unknown key holding invalid JSON", R"({"x": [1,}, "rate": 1})", std::nullopt},
        {"rate 4294967295", R"({"rate": 4294967295})", with([](Settings& s) { s.rate = 4294967295u; })},
        {"rate 4294967296", R"({"rate": 4294967296})", std::nullopt},
        {"rate -1", R"({"rate": -1})", std::nullopt},
        {"rate 48000.0", R"({"rate": 48000.0})", std::nullopt},
        {"in_route [2, 3]", R"({"in_route": [2, 3]})", with([](Settings& s) { s.in_route = {2, 3}; })},
        {"in_route [2]", R"({"in_route": [2]})", std::nullopt},
        {"in_route [1, 2, 3]", R"({"in_route": [1, 2, 3]})", std::nullopt},
        {"in_route with only left", R"({"in_route": {"left": 1}})", std::nullopt},
        {"in_route with left twice", R"({"in_route": {"left": 1, "right": 1, "left": 2}})", std::nullopt},
        {"in_route mono on channel 1", R"({"in_route": {"left": 1, "right": 1}})",
         with([](Settings& s) { s.in_route = {1, 1}; })},
        {"in_route with an extra key", R"({"in_route": {"gain": {"db": [1]}, "left": 5, "right": 6}})",
         with([](Settings& s) { s.in_route = {5, 6}; })},
        {"channel 65535", R"({"out_route": [65535, 0]})", with([](Settings& s) { s.out_route = {65535, 0}; })},
        {"channel 65536", R"({"out_route": [65536, 0]})", std::nullopt},
        {"channel 1.0", R"({"out_route": [1.0, 0]})", std::nullopt},
        {"route as a number", R"({"out_route": 1})", std::nullopt},
        {"protection 7 and monitor 5 kept as read", R"({"protection": 7, "monitor": 5})",
         with([](Settings& s) { s.protection = 7, s.monitor = 5; })},
        {"protection 2.0", R"({"protection": 2.0})", std::nullopt},
        {"protection -1", R"({"protection": -1})", std::nullopt},
        {"protection 256", R"({"protection": 256})", std::nullopt},
        {"monitor true", R"({"monitor": true})", std::nullopt},
        {"input as a number", R"({"input": 1})", std::nullopt},
        {"input as an object", R"({"input": {}})", std::nullopt},
        {"output null", R"({"output": null})", defaults},
        {"a number at the top", "5", std::nullopt},
        {"a string at the top", R"("input")", std::nullopt},
        {"null at the top", "null", std::nullopt},
        {"lone surrogate in a name", R"({"input": "\ud800"})", std::nullopt},
        {"escaped name", R"({"input": "A \"B\" \\ \u00e9\n"})", with([](Settings& s) { s.input = "A \"B\" \\ é\n"; })},
        {"not UTF-8", "{\"input\": \"\xFF\"}", std::nullopt},
        {"a comment", "{} // note", std::nullopt},
    };
    // All cases share one expectation, so the trace is what names the failing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(settings::parse(c.text), c.expected);
    }
}

// Pins the layout byte for byte: two spaces per level, the order of the keys and no newline after
// the closing brace. Names and a rate that are not set are written as null, which parse reads as
// not set.
TEST(SettingsWrite, DefaultsAreTheSixteenLines) {
    EXPECT_EQ(settings::written_form({}),
              "{\n"
              "  \"input\": null,\n"
              "  \"in_route\": {\n"
              "    \"left\": 0,\n"
              "    \"right\": 1\n"
              "  },\n"
              "  \"output\": null,\n"
              "  \"out_route\": {\n"
              "    \"left\": 0,\n"
              "    \"right\": 1\n"
              "  },\n"
              "  \"rate\": null,\n"
              "  \"sensitivity\": 50.0,\n"
              "  \"protection\": 2,\n"
              "  \"monitor\": 0\n"
              "}");
}

// The numbers are the largest their fields hold, so a writer that narrows or signs them shows up
// here, and the quotes in the name must come out escaped.
TEST(SettingsWrite, EveryFieldInItsForm) {
    Settings s;
    s.input = "Deck \"A\"";
    s.in_route = {2, 3};
    s.output = "Out";
    s.out_route = {65535, 65535};
    s.rate = 4294967295u;
    // Widened to a double this is about 0.10000000149, so the expected 0.1 proves that the digits
    // are chosen for a float.
    s.sensitivity = 0.1f;
    s.protection = 255;
    s.monitor = 1;
    EXPECT_EQ(settings::written_form(s),
              "{\n"
              "  \"input\": \"Deck \\\"A\\\"\",\n"
              "  \"in_route\": {\n"
              "    \"left\": 2,\n"
              "    \"right\": 3\n"
              "  },\n"
              "  \"output\": \"Out\",\n"
              "  \"out_route\": {\n"
              "    \"left\": 65535,\n"
              "    \"right\": 65535\n"
              "  },\n"
              "  \"rate\": 4294967295,\n"
              "  \"sensitivity\": 0.1,\n"
              "  \"protection\": 255,\n"
              "  \"monitor\": 1\n"
              "}");
}

// The text after "sensitivity": up to the comma.
std::string sensitivity_text(float value) {
    Settings s;
    s.sensitivity = value;
    const std::string text = settings::written_form(s);
    // 15 is the length of the searched text: 13 for the quoted key, one for the colon and one for
    // the space. The result therefore starts at the first digit or the minus sign.
    const std::size_t from = text.find("\"sensitivity\": ") + 15;
    // A comma always follows, because protection is written after sensitivity; for the defaults
    // this cuts out 50.0.
    return text.substr(from, text.find(',', from) - from);
}

TEST(SettingsWrite, SensitivityIsTheShortestFloatThatReadsBack) {
    // The pairs around the change of notation matter most: 1e12 is still written out with its
    // zeros and 1e13 takes an exponent, and at the small end 0.000001 is written out while 1.5e-7
    // is not. Whole numbers written out keep a ".0".
    const std::pair<float, const char*> cases[] = {
        {50, "50.0"},
        {30, "30.0"},
        {0.1f, "0.1"},
        {150, "150.0"},
        {0, "0.0"},
        {-0.0f, "-0.0"},
        {-5, "-5.0"},
        {12.5f, "12.5"},
        {33.333332f, "33.333332"},
        {1e-6f, "0.000001"},
        {1.5e-7f, "1.5e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1.234567e13f, "1.234567e13"},
        {1e30f, "1e30"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        // Only finite numbers are written: null would void the whole file.
        {kInf, "100.0"},
        {-kInf, "0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "50.0"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(sensitivity_text(value), expected);
        // The values that are not finite are replaced when written, infinity by 100.0 for example,
        // so they cannot read back as themselves.
        if (std::isfinite(value)) {
            Settings s;
            s.sensitivity = value;
            const auto back = settings::parse(settings::written_form(s));
            // Reading through an empty optional is undefined, so a text that does not parse has to
            // end the test here.
            ASSERT_TRUE(back);
            // Compares bit patterns because -0.0 == 0.0 holds for floats: a lost minus sign would
            // pass an ordinary comparison.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back->sensitivity), std::bit_cast<std::uint32_t>(value));
        }
    }
}

// Checks escaping by the round trip: quotes, backslashes, control characters and text beyond ASCII
// must all come back byte for byte.
TEST(SettingsWrite, NamesReadBackIdentical) {
    const std::string names[] = {"say \"hi\"", "back\\slash", "bell\x07 tab\t nl\n del\x7F", "Platine é",
                                 "Straße ß", "日本語", ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Settings s;
        s.input = name;
        // Doubling the name makes output differ from input for every name but the empty one, so
        // swapped fields would be noticed.
        s.output = name + name;
        const std::string text = settings::written_form(s);
        EXPECT_EQ(text.find('\x07'), std::string::npos) << "control characters are escaped";
        EXPECT_EQ(settings::parse(text), s);
    }
    Settings s;
    s.input = "\x01";
    // JSON has no short escape for this character, so the four-digit form is expected. The raw
    // literal keeps the backslash: the search is for the six characters of the escape, not for the
    // control character.
    EXPECT_NE(settings::written_form(s).find(R"("input": "\u0001")"), std::string::npos);
}

// The file on disk, under a HOME of the test's own.
struct SettingsFile : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so no test sees a file that another
    // one saved.
    test::HomeFolder home;
    // Spelled out here instead of asking settings::path(), so that the tests check the location
    // independently.
    fs::path file() const { return home.path() / ".config" / "Lathewell" / "app.json"; }
    // Shows whether a save left anything beside app.json. The folder has to exist, as the iterator
    // throws otherwise, and the order of the names is unspecified, which does not matter while one
    // entry is expected.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(SettingsFile, SavedChoicesComeBackAndTheFileIsTheWrittenForm) {
    EXPECT_EQ(settings::path(), file());
    Settings s;
    s.input = "Deck";
    s.rate = 44100;
    s.sensitivity = 61.5f;
    settings::save(s);
    // The file holds exactly the written form, with nothing added before or after it.
    EXPECT_EQ(test::read_file(file()), settings::written_form(s));
    EXPECT_EQ(settings::load(), s);

    s.output = "Speakers";  // replaces the whole content
    settings::save(s);
    EXPECT_EQ(settings::load(), s);
    // After two saves only the settings file remains, so neither save left a second file in the
    // folder.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"app.json"});
}

TEST_F(SettingsFile, MissingOrInvalidFileGivesTheDefaultsAndStaysUntouched) {
    EXPECT_EQ(settings::load(), Settings{});
    EXPECT_FALSE(fs::exists(file())) << "reading creates nothing";
    fs::create_directories(file().parent_path());
    // The doubled rate makes parse give no value, and load must turn that into the defaults, not
    // into either of the two rates.
    test::write_file(file(), R"({"rate": 44100, "rate": 48000})");
    EXPECT_EQ(settings::load(), Settings{});
    // load must not write the defaults back: the text of an invalid file stays as it was.
    EXPECT_EQ(test::read_file(file()), R"({"rate": 44100, "rate": 48000})");
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileGivesTheDefaults) {
    // Creates app.json itself as a folder, so the path exists but cannot be read as a file.
    fs::create_directories(file());
    EXPECT_EQ(settings::load(), Settings{});
}

TEST_F(SettingsFile, AFileWhereTheFolderShouldBeFailsQuietly) {
    // With a plain file named .config, the folder Lathewell cannot be created beneath it. The save
    // has to give up without throwing, without a message and without touching that file.
    test::write_file(home.path() / ".config", "not a folder");
    ::testing::internal::CaptureStderr();
    settings::save(Settings{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(test::read_file(home.path() / ".config"), "not a folder");
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    Settings old;
    old.input = "Old deck";
    settings::save(old);
    const std::string before = test::read_file(file());

    // Tests run as root, where permission bits stop nothing: a file size
    // limit below the written form makes the write itself fail.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered. The hard limit keeps its value, because a process without
    // privileges could not raise it again and the limit could not be restored. The written form is
    // far longer than 16 bytes, so writing it has to fail; with SIGXFSZ ignored the write returns
    // an error instead of ending the process.
    const rlimit small{16, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Settings changed;
    changed.input = "New deck";
    ::testing::internal::CaptureStderr();
    settings::save(changed);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit and the handler belong to the whole process, so both are put back before the
    // checks below, which may need to write output of their own.
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(said, "");
    // The old bytes must survive in full: a save that first emptied app.json and then failed would
    // be caught here.
    EXPECT_EQ(test::read_file(file()), before);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"app.json"});
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileIsNotReplaced) {
    // The inner folder keeps app.json from being empty, so it also reveals a save that clears the
    // folder to make room for its file.
    fs::create_directories(file() / "kept");
    settings::save(Settings{});
    EXPECT_TRUE(fs::is_directory(file() / "kept"));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"app.json"});
}

TEST(SettingsWithoutHome, NothingIsReadOrWrittenAndTheProgramSaysSoOnce) {
    // The list needs one common type for its elements, and a bare nullptr beside a string literal
    // would not give it one; hence the cast.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        test::HomeFolder work;  // also the working folder: nothing may land there
        // Declared after work and so destroyed before it: the working folder is left before the
        // folder itself goes away.
        const test::WorkingFolder inside(work.path());
        // Has to come after work is built, since that gives the process a HOME of its own, which
        // this line then takes away or empties.
        home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(settings::path(), std::nullopt);
        ::testing::internal::CaptureStderr();
        // load and save run within one capture, and a single line is expected from the two
        // together. The second pass expects the line again, so it is not limited to once per
        // process.
        EXPECT_EQ(settings::load(), Settings{});
        Settings s;
        s.input = "Deck";
        settings::save(s);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Lathewell: HOME is empty or not set; choices will not be remembered\n");
        EXPECT_TRUE(fs::is_empty(work.path()));
    }
}

}  // namespace
}  // namespace lathe::app
