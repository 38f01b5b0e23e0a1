#pragma once
// The exact text forms of numbers and strings that the system writes: in
// model error messages and debug forms, in JSON (the weights header read
// back, the plug-in state document) and in log lines.
#include <string>
#include <string_view>

namespace lathe::text {

// How `float_text` shows a double: the shortest decimal that reads back to
// it, positional (0.00012, 12.5, 1200.0) within a range of magnitudes and in
// exponent form (1e-6, 1.5e16) beyond it.
enum class FloatStyle {
    Debug,  // exponent form below 1e-4 and from 1e16 on
    Json,   // exponent form below 1e-5 and from 1e17 on
};

// The double in `style`; "NaN", "inf", "-inf", "0.0" and "-0.0" for the
// special values.
std::string float_text(double value, FloatStyle style);

// A finite float as the shortest text that reads back to the same float, in
// the form std::to_chars picks (positional, or with an exponent where that
// is shorter: 1e-07), with ".0" added to a whole number: 50.0, 0.1, 52.5.
std::string shortest_f32(float value);

// A float in its shortest positional form, never with an exponent: 96000,
// 22050.5; "NaN", "inf" and "-inf" for the special values.
std::string positional_f32(float value);

// A text in double quotes with quotes, backslashes and control characters
// escaped (\n, \0, \u{1b}), as debug forms and error messages show it.
std::string debug_quoted(std::string_view text);

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text);

}  // namespace lathe::text
