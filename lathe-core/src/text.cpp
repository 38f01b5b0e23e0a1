/*
 * Turns numbers and strings into text for debug output and JSON. A double passes through
 * float_text, which settles NaN, infinities and zeros itself, then has shortest_decimal split the
 * rest into digits and a point position that positional or exponential lays out. The float
 * functions instead take the text of std::to_chars almost as it comes. The two quoting functions
 * share common_escape and append_hex and differ in how they write the remaining control
 * characters.
 */
#include "lathe/text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "lathe/invariant.h"

namespace lathe::text {
namespace {

// A finite non-zero double as its shortest round-trip decimal digits, with
// `point` digits before the decimal point (value = 0.digits x 10^point).
struct Decimal {
    bool negative = false;
    std::string digits;
    int point = 0;
};

// Parses the scientific form back into its parts: 12.5 is written as 1.25e+01, which gives digits
// 125, exponent 1 and point 2. A NaN or infinity has no 'e' to find, so float_text must filter
// those out first.
Decimal shortest_decimal(double value) {
    // The longest form has a sign, 17 digits, a point and an exponent such as e-308, 24 characters
    // in all.
    std::array<char, 40> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) stop_program("shortest float form does not fit its buffer");
    const std::string_view text(buffer.data(), std::size_t(end - buffer.data()));
    Decimal decimal;
    std::size_t i = 0;
    if (text[i] == '-') {
        decimal.negative = true;
        ++i;
    }
    const std::size_t e = text.find('e');
    for (; i < e; ++i) {
        if (text[i] != '.') decimal.digits += text[i];
    }
    int exponent = 0;
    // std::from_chars accepts a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    decimal.point = exponent + 1;
    return decimal;
}

// 0.00012, 12.5, 1200.0
std::string positional(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int count = int(d.digits.size());
    // Zeros fill the gap between the point and the digits: 0.00012 has digits 12 and point -3, so
    // three zeros follow "0.".
    if (d.point <= 0) {
        out += "0." + std::string(std::size_t(-d.point), '0') + d.digits;
    } else if (d.point >= count) {
        out += d.digits + std::string(std::size_t(d.point - count), '0') + ".0";
    } else {
        out += d.digits.substr(0, std::size_t(d.point)) + "." + d.digits.substr(std::size_t(d.point));
    }
    return out;
}

// 1e-6, 1.5e16
std::string exponential(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.front();
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
    return out;
}

// Width is a minimum, padded with zeros: 0x1b gives 1b at width 0 and 001b at width 4. The do loop
// makes zero yield one digit.
void append_hex(std::string& out, unsigned value, int width) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), hex_digits[value % 16]);
        value /= 16;
    } while (value != 0);
    if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    out += digits;
}

// The short escapes both quoted forms share, or nullptr.
const char* common_escape(char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

}  // namespace

std::string float_text(double value, FloatStyle style) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    const Decimal d = shortest_decimal(value);
    // Debug turns to the exponent one decade earlier for small values: 0.00001 has point -4, so
    // Debug gives 1e-5 and the other style 0.00001. Both switch at 1e16, whose point is 17.
    const bool plain = style == FloatStyle::Debug ? (d.point >= -3 && d.point <= 16) : (d.point > -5 && d.point <= 16);
    return plain ? positional(d) : exponential(d);
}

// A text in double quotes with quotes, backslashes and control characters
// escaped, as debug forms and error messages show it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned control = byte;
        if (const char* escape = common_escape(text[i])) {
            out += escape;
            continue;
        }
        // At the end of the text next is 0, so a lone final 0xc2 is copied as an ordinary byte.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte == 0xc2 && next >= 0x80 && next < 0xa0) {
            control = next;  // U+0080 .. U+009F, the second block of control characters
            ++i;
        } else if (byte >= 0x20 && byte != 0x7f) {
            out += char(byte);
            continue;
        }
        if (control == 0) {
            out += "\\0";
        } else {
            out += "\\u{";
            append_hex(out, control, 0);
            out += "}";
        }
    }
    return out + "\"";
}

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (const char* escape = common_escape(c)) {
            out += escape;
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u";
            append_hex(out, static_cast<unsigned char>(c), 4);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string shortest_f32(float value) {
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    std::string text(buffer.data(), end);
    // Marks a whole number as a float: 1 becomes 1.0, while 1e+20 stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Never uses an exponent, and unlike shortest_f32 adds no ".0", so 1.0f gives 1.
std::string positional_f32(float value) {
    if (std::isnan(value)) return "NaN";
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

}  // namespace lathe::text
