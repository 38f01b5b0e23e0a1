#pragma once
// The information document: a small line-oriented markup of headings,
// paragraphs, pipe tables, bold runs and footnote markers that fills the
// faceplate's information page. `parse` turns the text into an `InfoDoc`.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lathe::info {

// One amber display: a value with its unit, and the caption under it.
struct Readout {
    std::string number;
    std::string caption;
};

// Running text with its whitespace collapsed; bold runs and footnote markers
// stay in it and are resolved when the text is laid out (see `spans`).
struct Paragraph {
    std::string text;
};

using Row = std::vector<std::string>;

struct Table {
    std::vector<Row> rows;  // rows may differ in length
    std::optional<Row> header;
};

using Block = std::variant<Paragraph, Table>;

struct Section {
    std::string title;
    std::vector<Block> blocks;
};

struct InfoDoc {
    std::string label;
    std::string back;
    std::vector<Readout> readouts;
    std::vector<Section> sections;
    std::string status_left;
    std::string status_right;
};

// Reads the whole document; never fails: lines that fit no rule are ignored.
InfoDoc parse(std::string_view text);

// The document built into the program.
std::string_view embedded_document();

}  // namespace lathe::info
