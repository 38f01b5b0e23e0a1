/*
 * Pins how the plug-in's parameters look to a host and to saved sessions: their ids, defaults,
 * normalised and plain values, texts, the threshold derived from sensitivity, and the stored
 * editor size. Tables of inputs and expected results carry much of it, and where a row changes
 * parameters it gets a fresh LatheParams, so rows cannot influence one another. Comparisons are
 * exact, floats included.
 */
#include "lathe/plugin/params.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lathe::plugin {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// The numbers are written out and not recomputed, so a changed hash or a renamed id fails here.
// Hosts store automation under these ids, which must therefore stay the same.
TEST(ParamMap, HostIdsAreThe31BitHashOfTheIds) {
    EXPECT_EQ(info(ParamId::Bypass).host_id, 773352680u);
    EXPECT_EQ(info(ParamId::Sensitivity).host_id, 564403871u);
    EXPECT_EQ(info(ParamId::Monitor).host_id, 1236319578u);
    EXPECT_EQ(info(ParamId::Protection).host_id, 462625497u);
    // If two entries shared an id, one of them would be found as the other and fail.
    for (const ParamInfo& p : param_map) {
        EXPECT_EQ(param_by_host_id(p.host_id), p.param);
        EXPECT_EQ(param_by_id(p.id), p.param);
    }
    EXPECT_EQ(param_by_host_id(0), std::nullopt);
    EXPECT_EQ(param_by_id("Bypass"), std::nullopt);
}

TEST(LatheParams, DefaultsAndHostValues) {
    LatheParams p;
    EXPECT_FALSE(p.bypass());
    EXPECT_EQ(p.sensitivity(), 50.0f);
    EXPECT_EQ(p.monitor(), MonitorMode::Declick);
    EXPECT_EQ(p.protection(), PercussionProtection::Extended);
    EXPECT_EQ(p.editor_size(), (EditorSize{520, 470}));
    for (const ParamInfo& info : param_map) EXPECT_EQ(p.normalised(info.param), info.default_normalised) << info.id;
}

// The value is scaled to 0..100 and goes to the nearest multiple of 5: 0.512 is 51.2 and gives 50,
// 0.53 gives 55. Halves go up, so 0.025 (2.5) gives 5 while 0.0249 gives 0.
TEST(LatheParams, NormalisedSensitivityRoundsToItsStep) {
    struct Case {
        double normalised;
        float plain;
    };
    const Case cases[] = {{0.512, 50.0f}, {0.53, 55.0f}, {1.2, 100.0f}, {-0.3, 0.0f}, {0.025, 5.0f}, {0.0249, 0.0f}};
    for (const Case& c : cases) {
        LatheParams p;
        p.set_normalised(ParamId::Sensitivity, c.normalised);
        EXPECT_EQ(p.sensitivity(), c.plain) << c.normalised;
        EXPECT_EQ(p.normalised(ParamId::Sensitivity), c.plain / 100.0) << c.normalised;
    }
}

TEST(LatheParams, NormalisedEnumsAndBypass) {
    struct Case {
        ParamId param;
        double normalised;
        int index;  // bypass: 0 off, 1 on
    };
    const Case cases[] = {{ParamId::Protection, 0.0, 0}, {ParamId::Protection, 0.5, 1}, {ParamId::Protection, 0.74, 1},
                          {ParamId::Protection, 0.75, 2}, {ParamId::Protection, 7.0, 2}, {ParamId::Monitor, 0.49, 0},
                          {ParamId::Monitor, 0.5, 1},     {ParamId::Monitor, -1.0, 0},   {ParamId::Bypass, 0.5, 0},
                          {ParamId::Bypass, 0.51, 1}};
    for (const Case& c : cases) {
        LatheParams p;
        p.set_normalised(c.param, c.normalised);
        const int got = c.param == ParamId::Bypass ? int(p.bypass()) : p.index(c.param);
        EXPECT_EQ(got, c.index) << info(c.param).id << " " << c.normalised;
        const double n = p.normalised(c.param);
        EXPECT_TRUE(n >= 0.0 && n <= 1.0);
    }
}

TEST(LatheParams, PlainSettersKeepValuesHostsCanShow) {
    LatheParams p;
    p.set_sensitivity(52.0f);
    EXPECT_EQ(p.sensitivity(), 52.0f);  // plain values are not rounded to the step
    p.set_sensitivity(250.0f);
    EXPECT_EQ(p.sensitivity(), 100.0f);
    p.set_sensitivity(-4.0f);
    EXPECT_EQ(p.sensitivity(), 0.0f);
    // Comparisons with NaN are false, so a simple clamp can let it through; both setters are
    // therefore tried.
    p.set_sensitivity(nan_f);
    EXPECT_EQ(p.sensitivity(), 0.0f);
    p.set_normalised(ParamId::Sensitivity, std::nan(""));
    EXPECT_EQ(p.sensitivity(), 0.0f);
    // An index without a matching choice must not become an enumeration value outside the declared
    // ones; the defaults still stand afterwards.
    p.set_index(ParamId::Protection, 3);
    p.set_index(ParamId::Monitor, -1);
    EXPECT_EQ(p.protection(), PercussionProtection::Extended);
    EXPECT_EQ(p.monitor(), MonitorMode::Declick);
}

// The text is a plain percentage. Whatever follows the first percent sign is ignored ("50 % x"),
// but letters directly after the number refuse it ("50abc"). Finite values outside the range are
// clamped, 150 to 1.0, while 1e99, too large for a float, is refused. There is no rounding to the
// step: ".5" gives 0.005.
TEST(ParamText, SensitivityReadsNumberWithOptionalPercent) {
    struct Case {
        const char* text;
        std::optional<double> normalised;
    };
    const Case cases[] = {
        {"50 %", 0.5},   {"50%", 0.5},     {"50", 0.5},        {"  75 %  ", 0.75}, {"50%%", 0.5},
        {"+25", 0.25},   {"1e1", 0.1},     {".5", 0.005},      {"-10", 0.0},       {"150", 1.0},
        {"50 % x", 0.5}, {"%", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt},
        {"50abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"+-5", std::nullopt},
        {"1e99", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text_to_normalised(ParamId::Sensitivity, c.text), c.normalised) << c.text;
}

TEST(ParamText, ValuesToText) {
    EXPECT_EQ(value_to_text(ParamId::Sensitivity, 0.5), "50 %");
    EXPECT_EQ(value_to_text(ParamId::Sensitivity, 0.05), "5 %");
    EXPECT_EQ(value_to_text(ParamId::Sensitivity, 0.512), "50 %");
    // Whole numbers, exact halves to the even neighbour.
    EXPECT_EQ(sensitivity_text(52.5f), "52 %");
    EXPECT_EQ(sensitivity_text(53.5f), "54 %");
    EXPECT_EQ(sensitivity_text(0.4f), "0 %");
    EXPECT_EQ(value_to_text(ParamId::Bypass, 0.5), "Off");
    EXPECT_EQ(value_to_text(ParamId::Bypass, 1.0), "On");
    EXPECT_EQ(value_to_text(ParamId::Monitor, 1.0), "Clicks only");
    // text_to_normalised accepts these same strings, so the wording must change in both places
    // together.
    EXPECT_EQ(value_to_text(ParamId::Protection, 0.0), "Off (32 ms)");
    EXPECT_EQ(value_to_text(ParamId::Protection, 0.5), "Standard (~1 s)");
    EXPECT_EQ(value_to_text(ParamId::Protection, 1.0), "Extended (~2 s)");
}

// Bypass takes "true" and "on" in upper or lower case, and the other texts here count as off
// instead of failing, even "1" and "yes". The enumerations want the exact display name once outer
// blanks are trimmed.
TEST(ParamText, BypassAndEnumerationsFromText) {
    struct Case {
        ParamId param;
        const char* text;
        std::optional<double> normalised;
    };
    const Case cases[] = {
        {ParamId::Bypass, "TRUE", 1.0},          {ParamId::Bypass, " on ", 1.0},
        {ParamId::Bypass, "On", 1.0},            {ParamId::Bypass, "yes", 0.0},
        {ParamId::Bypass, "", 0.0},              {ParamId::Bypass, "1", 0.0},
        {ParamId::Monitor, "Declick", 0.0},      {ParamId::Monitor, "Clicks only", 1.0},
        {ParamId::Monitor, "clicks only", std::nullopt}, {ParamId::Monitor, "clicks", std::nullopt},
        {ParamId::Protection, " Standard (~1 s)\t", 0.5}, {ParamId::Protection, "Extended (~2 s)", 1.0},
        {ParamId::Protection, "Off (32 ms)", 0.0}, {ParamId::Protection, "Off", std::nullopt},
        {ParamId::Protection, "extended", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text_to_normalised(c.param, c.text), c.normalised) << c.text;
}

// Two straight lines meet in the middle: sensitivity 0 gives 6, 50 gives the base, 100 gives 1.
// With base 2.2, sensitivity 35 gives 6 - 3.8 * 0.7 = 3.34 and 85 gives 2.2 - 1.2 * 0.7 = 1.36. A
// non-finite base counts as 3.5, a non-finite sensitivity as 50.
TEST(ThresholdForSensitivity, BitExactTable) {
    struct Case {
        float sensitivity;
        float base;
        float threshold;
    };
    const Case cases[] = {
        {0.0f, 3.5f, 6.0f},
        {25.0f, 3.5f, 4.75f},
        {50.0f, 3.5f, 3.5f},
        {75.0f, 3.5f, 2.25f},
        {100.0f, 3.5f, 1.0f},
        {50.0f, 1.001f, 0x1.004188p+0f},  // (b - 6) + 6 is not b itself
        {50.0f, 0.5f, 0x1.004188p+0f},    // clamped to 1.001
        {50.0f, 7.0f, 0x1.7fef9ep+2f},    // clamped to 5.999
        {50.0f, nan_f, 3.5f},
        {50.0f, inf_f, 3.5f},
        {nan_f, 3.5f, 3.5f},
        {inf_f, 3.5f, 3.5f},
        {-inf_f, 3.5f, 3.5f},
        {-10.0f, 3.5f, 6.0f},
        {150.0f, 3.5f, 1.0f},
        {35.0f, 2.2f, 0x1.ab852p+1f},
        {85.0f, 2.2f, 0x1.5c28f6p+0f},
        {33.3f, 4.1f, 0x1.2f03bp+2f},
    };
    for (const Case& c : cases) {
        const float got = threshold_for_sensitivity(c.sensitivity, c.base);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.threshold))
            << c.sensitivity << " " << c.base << " gave " << got;
    }
}

// Either an object with one size key, other keys being ignored, or an array holding just the pair.
// Both numbers must be whole and fit 32 unsigned bits: 4294967295 passes, 4294967296 does not. A
// repeated key is refused.
TEST(EditorSize, ReadsBothFormsAndRejectsTheRest) {
    struct Case {
        const char* json;
        std::optional<EditorSize> size;
    };
    const Case cases[] = {
        {R"({"size":[520,470]})", EditorSize{520, 470}},
        {R"({"other":1,"size":[800,600]})", EditorSize{800, 600}},
        {R"([[640,480]])", EditorSize{640, 480}},
        {R"({"size":[4294967295,1]})", EditorSize{4294967295u, 1}},
        {R"({"size":[1,2],"size":[3,4]})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {R"({"size":[520]})", std::nullopt},
        {R"({"size":[520,470,1]})", std::nullopt},
        {R"({"size":[-1,470]})", std::nullopt},
        {R"({"size":[520.5,470]})", std::nullopt},
        {R"({"size":[4294967296,470]})", std::nullopt},
        {R"([[1,2],[3,4]])", std::nullopt},
        {R"({"size":[520,470])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_editor_size(c.json), c.size) << c.json;
}

// The map's values are JSON text themselves. An unreadable one leaves the current size in place
// and does not fall back to the default.
TEST(EditorSize, FieldsRoundTripAndIgnoreWhatDoesNotRead) {
    LatheParams p;
    EXPECT_EQ(p.serialize_fields(), (std::map<std::string, std::string>{{"editor-state-b", R"({"size":[520,470]})"}}));
    p.deserialize_fields({{"editor-state-b", R"({"size":[700,500]})"}, {"other", "x"}});
    EXPECT_EQ(p.editor_size(), (EditorSize{700, 500}));
    p.deserialize_fields({{"editor-state-b", "not json"}});
    EXPECT_EQ(p.editor_size(), (EditorSize{700, 500}));
    LatheParams q;
    q.deserialize_fields(p.serialize_fields());
    EXPECT_EQ(q.editor_size(), (EditorSize{700, 500}));
}

}  // namespace
}  // namespace lathe::plugin
