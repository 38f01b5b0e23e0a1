/*
 * Splits UTF-8 text into words, cuts it down, and finds markers and numbers in it. trim and
 * collapse both build on for_each_word, so they agree on what whitespace is, no-break spaces
 * included, and is_separator, after_colon and split_unit take that over through trim. trim returns
 * a view into its argument, which must outlive it, while collapse, spans and split_unit return
 * copies.
 */
#include "lathe/info/text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace lathe::info {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Byte length of the whitespace code point that starts at `i`, or 0. Every
// White_Space code point is one to three bytes long in UTF-8, and none of
// their lead bytes can occur inside another character's encoding.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
    // Reads 0 past the end, so a sequence cut short matches none of the tests below.
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned b0 = byte(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    const unsigned b1 = byte(1);
    if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;  // NEL, no-break space
    const unsigned b2 = byte(2);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // ogham space mark
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3;  // en quad .. hair space, line and paragraph separators, narrow no-break space
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // medium mathematical space
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // ideographic space
    return 0;
}

// Calls `word` with every maximal run of non-whitespace bytes, in order.
template <class F>
void for_each_word(std::string_view s, F word) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size()) {
            const std::size_t w = whitespace_at(s, i);
            if (w == 0) break;
            i += w;
        }
        const std::size_t start = i;
        while (i < s.size() && whitespace_at(s, i) == 0) ++i;
        if (i > start) word(s.substr(start, i - start));
    }
}

}  // namespace

// Runs from the start of the first word to the end of the last: in " a b " these are 1 and 4,
// hence "a b". Text without a word gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for_each_word(text, [&](std::string_view w) {
        const std::size_t at = static_cast<std::size_t>(w.data() - text.data());
        if (begin == std::string_view::npos) begin = at;
        end = at + w.size();
    });
    return begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin);
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so the two bytes of "é" count once.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string after_colon(std::string_view line) {
    // The last ": " counts: "- Section label: a: b" gives "b".
    const std::size_t at = line.rfind(": ");
    if (at == std::string_view::npos) return {};
    return std::string(trim(line.substr(at + 2)));
}

bool is_separator(std::string_view line) {
    const std::string_view t = trim(line);
    // The dash is required so that a row of empty cells, "| | |", is not taken for a separator.
    return !t.empty() && t.front() == '|' && t.find('-') != std::string_view::npos &&
           t.find_first_not_of("|-: ") == std::string_view::npos;
}

std::string collapse(std::string_view text) {
    std::string out;
    for_each_word(text, [&](std::string_view w) {
        if (!out.empty()) out += ' ';
        out += w;
    });
    return out;
}

// Markers without a close stay as plain text, and the inside of a bold run is not scanned for
// notes: "**a [1]**" is one Bold span.
std::vector<Span> spans(std::string_view text) {
    std::vector<Span> out;
    std::string pending;
    const auto push_pending = [&] {
        if (!pending.empty()) out.push_back({SpanKind::Plain, std::move(pending)});
        pending.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "**") {
            const std::size_t close = text.find("**", i + 2);
            if (close != std::string_view::npos) {
                push_pending();
                out.push_back({SpanKind::Bold, std::string(text.substr(i + 2, close - i - 2))});
                i = close + 2;
                continue;
            }
        } else if (text[i] == '[') {
            const std::size_t close = text.find(']', i + 1);
            const std::string_view digits =
                close == std::string_view::npos ? std::string_view{} : text.substr(i + 1, close - i - 1);
            // all_of is true for an empty range, so "[]" needs its own test to stay plain.
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
                // Drops one space before the marker: "Title [1]" gives Plain "Title" and Note "1".
                if (!pending.empty() && pending.back() == ' ') pending.pop_back();
                push_pending();
                out.push_back({SpanKind::Note, std::string(digits)});
                i = close + 1;
                continue;
            }
        }
        pending += text[i];
        ++i;
    }
    push_pending();
    return out;
}

// Reads from the first digit: ">76%" gives 76 and "20,116" gives 20, as the run stops at the
// comma.
std::optional<float> number_in(std::string_view text) {
    const auto first = std::find_if(text.begin(), text.end(), is_ascii_digit);
    if (first == text.end()) return std::nullopt;
    const auto last = std::find_if(first, text.end(), [](char c) { return !is_ascii_digit(c) && c != '.'; });
    const std::string_view run(first, last);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // A second point ends the parse early, so "1.2.3" gives nothing. Out of range values still
    // consume the run and pass on to the next test.
    if (end != run.data() + run.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Only digits and one point: too many leading digits overflow, too
        // many zeros after the point underflow.
        const bool overflow = run.substr(0, run.find('.')).find_first_not_of('0') != std::string_view::npos;
        return overflow ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return value;
}

std::pair<std::string, std::string> split_unit(std::string_view text) {
    const std::string_view t = trim(text);
    const auto last_digit = std::find_if(t.rbegin(), t.rend(), is_ascii_digit);
    if (last_digit == t.rend()) return {std::string(t), {}};
    // The distance from the reverse end is the index just past the last digit: 2 for "43 ×", which
    // gives "43" and "×".
    const std::size_t cut = static_cast<std::size_t>(t.rend() - last_digit);
    return {std::string(trim(t.substr(0, cut))), std::string(trim(t.substr(cut)))};
}

}  // namespace lathe::info
