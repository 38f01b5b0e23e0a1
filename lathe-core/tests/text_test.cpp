// The text forms the state document and the log write; the model's error
// texts pin the debug forms and float styles.
#include <gtest/gtest.h>

#include <limits>

#include "lathe/text.h"

namespace lathe::text {
namespace {

TEST(Text, FloatForms) {
    const float inf = std::numeric_limits<float>::infinity();
    // The two forms differ on whole numbers and small magnitudes: shortest keeps a ".0" and may
    // use an exponent, positional does neither. Both keep the sign of negative zero.
    const struct {
        float value;
        const char* shortest;
        const char* positional;
    } cases[] = {
        {50.0f, "50.0", "50"},
        {52.5f, "52.5", "52.5"},
        {0.1f, "0.1", "0.1"},
        {1e-7f, "1e-07", "0.0000001"},
        {96000.0f, "96000.0", "96000"},
        {22050.5f, "22050.5", "22050.5"},
        {-0.0f, "-0.0", "-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_f32(c.value), c.shortest) << c.value;
        EXPECT_EQ(positional_f32(c.value), c.positional) << c.value;
    }
    EXPECT_EQ(positional_f32(std::numeric_limits<float>::quiet_NaN()), "NaN");
    EXPECT_EQ(positional_f32(-inf), "-inf");
    // 0.1f is not exactly 0.1, and widening it to double exposes the difference, so the JSON style
    // prints the double's digits.
    EXPECT_EQ(float_text(0.1f, FloatStyle::Json), "0.10000000149011612") << "a float widened keeps its digits";
}

TEST(Text, QuotedForms) {
    EXPECT_EQ(json_string("editor-state-b"), R"("editor-state-b")");
    // Control character 0x01 becomes a four-digit escape, while 0x7f passes through unescaped.
    EXPECT_EQ(json_string("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\x7f\"");
    EXPECT_EQ(debug_quoted("a\"b\n\x01"), R"("a\"b\n\u{1}")");
}

}  // namespace
}  // namespace lathe::text
