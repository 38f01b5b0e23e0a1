/*
 * Turns the information text into an InfoDoc in one pass over its lines. A "## " heading sets a
 * mode, and the mode decides which handler reads the lines below it. Header, readout and status
 * lines fill their fields at once, while data sheet lines wait in two buffers until a blank line,
 * a "##" or "###" heading or a line of the other kind flushes them as a block of the newest
 * section. At most one of the two buffers holds lines at a time.
 */
#include "lathe/info/doc.h"

#include <algorithm>

#include "lathe/info/text.h"
#include "lathe_info_document.h"

namespace lathe::info {
namespace {

enum class Mode { None, Header, Readouts, DataSheet, Status };

std::string rest_after(std::string_view line, std::size_t bytes) { return std::string(trim(line.substr(bytes))); }

// Matches by start and by case, so "Header band" and "Headers" both give Header, while "header
// band" gives None.
Mode mode_of_heading(std::string_view rest) {
    if (rest.size() <= 5) return Mode::None;
    if (rest.starts_with("Header")) return Mode::Header;
    if (rest.starts_with("Readouts")) return Mode::Readouts;
    if (rest.starts_with("Data sheet")) return Mode::DataSheet;
    if (rest.starts_with("Status")) return Mode::Status;
    return Mode::None;
}

// A guide line for editors, in italics: dropped without ending a block.
bool is_guide(std::string_view line) {
    // The size test leaves a lone "*" as text, and the "**" test keeps a line that is bold
    // throughout.
    return line.size() > 2 && line.front() == '*' && line.back() == '*' && !line.starts_with("**");
}

// Strips the outer bars, however many, then cuts at the inner ones: "| a || c" gives "a", "" and
// "c". A line of bars alone gives one empty cell.
Row row_of(std::string_view line) {
    std::string_view t = trim(line);
    const std::size_t first = t.find_first_not_of('|');
    t = first == std::string_view::npos ? std::string_view{} : t.substr(first, t.find_last_not_of('|') - first + 1);
    Row cells;
    for (std::size_t start = 0;;) {
        const std::size_t bar = t.find('|', start);
        cells.push_back(collapse(t.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) return cells;
        start = bar + 1;
    }
}

Table table_of(const std::vector<std::string_view>& lines) {
    Table table;
    const bool aligned = lines.size() >= 2 && is_separator(lines[1]);
    for (std::string_view line : lines)
        if (!is_separator(line)) table.rows.push_back(row_of(line));
    if (aligned && !table.rows.empty()) {
        Row first = std::move(table.rows.front());
        table.rows.erase(table.rows.begin());
        // A header row of blank cells is removed all the same, but leaves the header unset.
        if (std::any_of(first.begin(), first.end(), [](const std::string& c) { return !c.empty(); }))
            table.header = std::move(first);
    }
    return table;
}

class Parser {
public:
    InfoDoc run(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t feed = text.find('\n', start);
            const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
            line(trim(text.substr(start, end - start)));
            start = end + 1;
        }
        // The text may end in the middle of a block, which no later line would flush.
        flush_paragraph();
        flush_table();
        return std::move(doc_);
    }

private:
    void line(std::string_view l) {
        if (l.size() > 2 && l.starts_with("## ")) {
            flush_paragraph();
            flush_table();
            mode_ = mode_of_heading(trim(l.substr(3)));
            return;
        }
        // Skipped before the mode is looked at, so a comment inside a paragraph or table does not
        // end it.
        if (l.size() > 2 && l.starts_with("# ")) return;
        switch (mode_) {
            case Mode::None: return;
            case Mode::Header: return header_line(l);
            case Mode::Readouts: return readout_line(l);
            case Mode::DataSheet: return sheet_line(l);
            case Mode::Status: return status_line(l);
        }
    }

    void header_line(std::string_view l) {
        if (l.starts_with("- Section label"))
            doc_.label = after_colon(l);
        else if (l.starts_with("- Back key"))
            doc_.back = after_colon(l);
    }

    void readout_line(std::string_view l) {
        constexpr std::string_view number_tag = ". Number:";
        constexpr std::string_view caption_tag = "Caption:";
        // The first tag wins: "x. Number: a. Number: b" gives the number "a. Number: b".
        if (const std::size_t at = l.find(number_tag); at != std::string_view::npos)
            doc_.readouts.push_back({rest_after(l, at + number_tag.size()), {}});
        else if (l.starts_with(caption_tag) && !doc_.readouts.empty())
            doc_.readouts.back().caption = rest_after(l, caption_tag.size());
    }

    void sheet_line(std::string_view l) {
        if (l.size() > 3 && l.starts_with("### ")) {
            // Flushing must come before the new section is added, or the pending lines would land
            // in it.
            flush_paragraph();
            flush_table();
            doc_.sections.push_back({rest_after(l, 4), {}});
        } else if (l.empty()) {
            flush_paragraph();
            flush_table();
        } else if (is_guide(l)) {
            return;
        } else if (l.front() == '|') {
            flush_paragraph();
            table_lines_.push_back(l);
        } else {
            flush_table();
            paragraph_lines_.push_back(l);
        }
    }

    // Takes what follows the fixed tag, seven or eight bytes long, so later colons stay in the
    // value, unlike in header_line.
    void status_line(std::string_view l) {
        if (l.starts_with("- Left:"))
            doc_.status_left = rest_after(l, 7);
        else if (l.starts_with("- Right:"))
            doc_.status_right = rest_after(l, 8);
    }

    // Pending lines before the data sheet's first section are dropped.
    void flush_paragraph() {
        if (paragraph_lines_.empty()) return;
        if (!doc_.sections.empty()) {
            std::string joined;
            for (std::string_view l : paragraph_lines_) {
                if (!joined.empty()) joined += ' ';
                joined += l;
            }
            doc_.sections.back().blocks.push_back(Paragraph{collapse(joined)});
        }
        paragraph_lines_.clear();
    }

    void flush_table() {
        if (table_lines_.empty()) return;
        if (!doc_.sections.empty()) doc_.sections.back().blocks.push_back(table_of(table_lines_));
        table_lines_.clear();
    }

    InfoDoc doc_;
    Mode mode_ = Mode::None;
    // These views point into the text given to run(), which must stay alive until the last flush.
    std::vector<std::string_view> paragraph_lines_;
    std::vector<std::string_view> table_lines_;
};

}  // namespace

InfoDoc parse(std::string_view text) { return Parser{}.run(text); }

std::string_view embedded_document() {
    const auto bytes = embedded::info_document();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace lathe::info
