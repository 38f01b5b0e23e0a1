/*
 * Pins the saved-state document in both directions: write_state turns a LatheParams into JSON
 * text, read_state parses text into a state or an error message, and apply_state carries that
 * state into a LatheParams. Two kinds of trouble are kept apart. A document of the wrong shape
 * fails whole in read_state, before anything is applied; a well-formed entry with an unknown
 * parameter, an unsuitable kind or an unknown choice is skipped and the old value stays.
 */
#include "lathe/plugin/state.h"

#include <string>

#include <gtest/gtest.h>

namespace lathe::plugin {
namespace {

// The exact text for untouched parameters. They come in alphabetical order, a whole float keeps
// its decimal point (50.0), and the editor size is JSON inside a JSON string, hence the escaped
// quotes.
constexpr std::string_view default_document =
    R"({"version":"0.2.0","params":{"bypass":{"bool":false},"monitor":{"string":"declick"},)"
    R"("protection":{"string":"extended"},"sensitivity":{"f32":50.0}},)"
    R"("fields":{"editor-state-b":"{\"size\":[520,470]}"}})";

// What a document can restore, gathered for a single comparison. A parameter missing here would be
// restored without any test noticing.
struct Values {
    bool bypass;
    float sensitivity;
    MonitorMode monitor;
    PercussionProtection protection;
    EditorSize size;
    bool operator==(const Values&) const = default;
};

Values values_of(const LatheParams& p) {
    return {p.bypass(), p.sensitivity(), p.monitor(), p.protection(), p.editor_size()};
}

// Parameters that differ from every default, so that a restore shows what it touched.
void set_away_from_defaults(LatheParams& p) {
    // These values must match the constant away, the expected result when a restore changes
    // nothing.
    p.set_bypass(true);
    p.set_sensitivity(35.0f);
    p.set_monitor(MonitorMode::ClicksOnly);
    p.set_protection(PercussionProtection::Off);
    p.set_editor_size({600, 400});
}
constexpr Values away{true, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}};

std::string document_with_params(std::string_view params) {
    return std::string(R"({"version":"0.2.0","params":{)") + std::string(params) + R"(},"fields":{}})";
}

TEST(StateDocument, DefaultDocumentByteForByte) {
    LatheParams p;
    EXPECT_EQ(default_document.size(), 198u);
    EXPECT_EQ(write_state(p), default_document);
}

TEST(StateDocument, WritesChangedValues) {
    LatheParams p;
    set_away_from_defaults(p);
    EXPECT_EQ(write_state(p),
              R"({"version":"0.2.0","params":{"bypass":{"bool":true},"monitor":{"string":"clicks"},)"
              R"("protection":{"string":"off"},"sensitivity":{"f32":35.0}},)"
              R"("fields":{"editor-state-b":"{\"size\":[600,400]}"}})");
    // 52.25 is exact in binary and no multiple of the step, so it shows that the stored value is
    // written unrounded.
    p.set_sensitivity(52.25f);
    EXPECT_NE(write_state(p).find(R"("sensitivity":{"f32":52.25})"), std::string::npos);
}

// Each document is applied over the away values, so both a lost restore and an unwanted reset to a
// default show up. Sensitivity outside the range is clamped, 1000 to 100, but one of the wrong
// kind, or null, is ignored. Enumerations take an id string or an i32 index, not the display name.
TEST(StateDocument, RestoresWhatFitsAndSkipsTheRest) {
    struct Case {
        const char* name;
        std::string document;
        Values expected;
    };
    const Case cases[] = {
        {"only protection", document_with_params(R"("protection":{"string":"standard"})"),
         {true, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Standard, {600, 400}}},
        {"sensitivity restored exactly", document_with_params(R"("sensitivity":{"f32":52})"),
         {true, 52.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}}},
        {"i32 is the wrong kind for a float", document_with_params(R"("sensitivity":{"i32":50})"), away},
        {"i32 sets an enumeration by index", document_with_params(R"("monitor":{"i32":0},"protection":{"i32":2})"),
         {true, 35.0f, MonitorMode::Declick, PercussionProtection::Extended, {600, 400}}},
        {"unknown enumeration index", document_with_params(R"("protection":{"i32":3},"monitor":{"i32":-1})"), away},
        {"unknown enumeration id", document_with_params(R"("monitor":{"string":"loud"})"), away},
        {"enumeration by display name", document_with_params(R"("monitor":{"string":"Declick"})"), away},
        {"unknown parameter id", document_with_params(R"("gain":{"f32":1.0},"bypass":{"bool":false})"),
         {false, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}}},
        {"bool for a float", document_with_params(R"("sensitivity":{"bool":true})"), away},
        {"string for bypass", document_with_params(R"("bypass":{"string":"off"})"), away},
        {"sensitivity above the range", document_with_params(R"("sensitivity":{"f32":1000})"),
         {true, 100.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}}},
        {"sensitivity below the range", document_with_params(R"("sensitivity":{"f32":-5.5})"),
         {true, 0.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}}},
        {"non-finite sensitivity", document_with_params(R"("sensitivity":{"f32":null})"), away},
        {"no version", R"({"params":{"bypass":{"bool":false}},"fields":{}})",
         {false, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {600, 400}}},
        {"editor size", R"({"params":{},"fields":{"editor-state-b":"{\"size\":[800,700]}"}})",
         {true, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {800, 700}}},
        {"editor size as a sequence", R"({"params":{},"fields":{"editor-state-b":"[[801,701]]"}})",
         {true, 35.0f, MonitorMode::ClicksOnly, PercussionProtection::Off, {801, 701}}},
        {"unreadable editor size", R"({"params":{},"fields":{"editor-state-b":"{\"size\":[8]}"}})", away},
        {"repeated size", R"({"params":{},"fields":{"editor-state-b":"{\"size\":[1,1],\"size\":[2,2]}"}})", away},
    };
    for (const Case& c : cases) {
        LatheParams p;
        set_away_from_defaults(p);
        auto state = read_state(c.document);
        ASSERT_TRUE(state.has_value()) << c.name << ": " << state.error();
        apply_state(*state, p);
        EXPECT_EQ(values_of(p), c.expected) << c.name;
        for (const ParamInfo& info : param_map) {
            const double n = p.normalised(info.param);
            EXPECT_TRUE(n >= 0.0 && n <= 1.0) << c.name;
        }
    }
}

// 52 is no multiple of 5: a restore through the normalised setter would save 50.0 here. The number
// is read without a decimal point and written with one.
TEST(StateDocument, RestoredSensitivitySavesAgainUnchanged) {
    LatheParams p;
    auto state = read_state(document_with_params(R"("sensitivity":{"f32":52})"));
    ASSERT_TRUE(state.has_value());
    apply_state(*state, p);
    EXPECT_NE(write_state(p).find(R"("sensitivity":{"f32":52.0})"), std::string::npos);
}

// Starting away from the defaults means that each value has to come from the document.
TEST(StateDocument, DefaultDocumentRoundTrips) {
    LatheParams p;
    set_away_from_defaults(p);
    auto state = read_state(default_document);
    ASSERT_TRUE(state.has_value());
    apply_state(*state, p);
    EXPECT_EQ(write_state(p), default_document);
}

// The error names the kind it read from the document: the kind's key must be
// read through an iterator that is still alive (the sanitised build sees a
// read of a dead one even where the text happens to come out right).
TEST(StateDocument, UnknownKindIsNamedInTheError) {
    // The two messages are distinct: "u8" is no known kind, while "bool" is known but holds the
    // number 1.
    const struct {
        std::string document;
        std::string error;
    } cases[] = {
        {R"({"params":{"":{"":0}},"fields":{}})", R"(parameter "" has the unknown kind "")"},
        {document_with_params(R"("monitor":{"u8":1})"), R"(parameter "monitor" has the unknown kind "u8")"},
        {document_with_params(R"("bypass":{"bool":1})"), R"(parameter "bypass" has a malformed "bool")"},
    };
    for (const auto& c : cases) {
        const auto state = read_state(c.document);
        ASSERT_FALSE(state.has_value()) << c.document;
        EXPECT_EQ(state.error(), c.error);
    }
}

// Both params and fields are required; version may be absent but must be a string when present. A
// parameter must be an object with exactly one known kind, holding the right JSON type. An i32 of
// 1.5 or 4294967296 fails the document here, whereas 3 for protection reads well and is merely
// skipped when applied.
TEST(StateDocument, MalformedDocumentsFailWhole) {
    std::string oversized(default_document);
    // Inserted just before the closing brace, so the text stays well-formed JSON and the padding
    // alone takes it past max_state_bytes.
    oversized.insert(oversized.size() - 1, R"(,"pad":")" + std::string(max_state_bytes, 'x') + "\"");
    // The last entry but one appends a character to a complete document; data() serves as a C
    // string there because the view covers a whole literal.
    const std::string cases[] = {
        "",
        "null",
        "[]",
        std::string(default_document.substr(0, default_document.size() - 1)),  // truncated
        std::string(default_document.substr(0, 100)),
        R"({"version":"0.2.0","fields":{}})",
        R"({"version":"0.2.0","params":{}})",
        R"({"params":[],"fields":{}})",
        R"({"params":{},"fields":[]})",
        R"({"version":2,"params":{},"fields":{}})",
        R"({"params":{},"fields":{"editor-state-b":{"size":[1,2]}}})",
        document_with_params(R"("bypass":true)"),
        document_with_params(R"("bypass":{})"),
        document_with_params(R"("bypass":{"bool":false,"f32":1.0})"),
        document_with_params(R"("bypass":{"bool":1})"),
        document_with_params(R"("sensitivity":{"f32":"50"})"),
        document_with_params(R"("monitor":{"i32":1.5})"),
        document_with_params(R"("monitor":{"i32":4294967296})"),
        document_with_params(R"("monitor":{"string":1})"),
        document_with_params(R"("monitor":{"u8":1})"),
        default_document.data() + std::string("x"),
        oversized,
    };
    for (const std::string& doc : cases) {
        const auto state = read_state(doc);
        EXPECT_FALSE(state.has_value()) << doc.substr(0, 120);
        // EXPECT_FALSE lets the loop go on, so this keeps error() from being read on a result that
        // holds a value.
        if (!state.has_value()) {
            EXPECT_FALSE(state.error().empty());
        }
    }
}

}  // namespace
}  // namespace lathe::plugin
