#pragma once
// Small text functions of the information document, shared by the parser and
// by the page that lays the document out. Texts are UTF-8; "whitespace" is
// every code point with the Unicode White_Space property (tab, line feed, CR,
// no-break space, ideographic space, ...).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lathe::info {

// The text without whitespace at either end.
std::string_view trim(std::string_view text);

// Number of code points (not bytes) of a UTF-8 text.
std::size_t code_points(std::string_view text);

// The text after the last ": " of the line, trimmed; empty without ": ".
std::string after_colon(std::string_view line);

// A table's alignment line: "|", "-", ":" and spaces only, at least one "-",
// starting with "|" once trimmed.
bool is_separator(std::string_view line);

// The words of the text joined by single spaces.
std::string collapse(std::string_view text);

enum class SpanKind { Plain, Bold, Note };

// A run of inline text; a Note holds a footnote marker's digits.
struct Span {
    SpanKind kind;
    std::string text;

    bool operator==(const Span&) const = default;
};

// Splits marked-up text into plain runs, "**bold**" runs and "[digits]"
// footnote markers (the one space before a marker is dropped). An unpaired
// "**" and brackets around anything but digits stay plain.
std::vector<Span> spans(std::string_view text);

// From the first ASCII digit, the longest run of digits and "." as a decimal
// number; none without a digit or when the run is no number (two points).
std::optional<float> number_in(std::string_view text);

// (value, unit): the trimmed text split right after its last ASCII digit,
// both halves trimmed; without a digit the unit is empty.
std::pair<std::string, std::string> split_unit(std::string_view text);

}  // namespace lathe::info
