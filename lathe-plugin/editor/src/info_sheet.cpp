/*
 * Draws the parsed information document as one column of titles, paragraphs and tables. The
 * sections are walked in order and each block goes to a drawing function, with a table's look
 * chosen by its first header cell. Wrapped text is laid out first, its height is then taken from
 * the Column, and it is painted into the rectangle that comes back; the Column's running y is the
 * shared state that stacks the blocks. At the end the height used is reported to ImGui, which
 * gives the surrounding window its scroll range.
 */
#include "lathe/editor/info_sheet.h"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "lathe/info/casing.h"
#include "lathe/info/text.h"

namespace lathe::info {
namespace {

using editor::Font;
using editor::Painter;
using editor::Rect;

constexpr float kRuleWidth = 0.6f;
// Value columns of a table with three or more columns.
constexpr float kValueColumn = 78;
// Paired bars start this far in and leave this much on the right for values.
constexpr float kBarsLeft = 96;
constexpr float kBarsRight = 56;


// Folds only A to Z, and gives false for texts of different length because both ends are passed to
// std::equal.
bool equals_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

// Rows may be shorter than their header, and a missing cell reads as empty. The view points into
// the row, so it must not outlive it.
std::string_view cell(const Row& row, std::size_t i) { return i < row.size() ? std::string_view(row[i]) : ""; }

void rule(Painter painter, const Rect& r, ImU32 colour) {
    painter.list->AddLine({r.min.x, r.max.y}, {r.max.x, r.max.y}, colour, kRuleWidth);
}

// A bar of no width is skipped, so a value of 0 leaves only the track visible.
void fill_rounded(Painter painter, ImVec2 min, ImVec2 max, ImU32 colour) {
    if (max.x > min.x) editor::fill(painter, {min, max}, 1, colour);
}

// Keeps a job beside its galley, because painting needs both: the glyphs refer to the job's runs
// by index.
struct Laid {
    TextJob job;
    Galley galley;
};

Laid laid(Painter painter, TextJob job) {
    // The layout has to come before the job is moved into the result.
    Galley galley = lay_out(*painter.fonts, job);
    return {std::move(job), std::move(galley)};
}

// Draws rows of lamp, name and status, the texts wrapping within 0.6 and 0.4 of the width. A lamp
// word other than green or amber gets the off colour; an empty lamp cell draws no lamp and drops
// the indent.
void lamp_table(Painter painter, Column& column, const Table& t, const SheetStyle& s) {
    const float w = column.width;
    for (const Row& row : t.rows) {
        const std::string lamp = lower(cell(row, 0));
        const float indent = lamp.empty() ? 0 : 16;
        const Laid name = laid(painter, job(s.font_mono, cell(row, 1), s.font_regular, s.font_bold, s.ink,
                                            Halign::Left, 10.5f, 0.6f * w - indent));
        const Laid status = laid(painter, job(s.font_mono, cell(row, 2), s.font_mono, s.font_mono, s.ink,
                                              Halign::Right, 10, 0.4f * w));
        // The taller text sets the row's height, with 3 units above and 3 below.
        const Rect r = column.take(std::max(name.galley.size.y, status.galley.size.y) + 6);
        if (!lamp.empty()) {
            // Centred on the name rather than the row, so a status that wraps onto more lines does
            // not pull the lamp down.
            const ImVec2 centre{r.min.x + 5, r.min.y + 3 + name.galley.size.y / 2};
            const ImU32 colour = lamp == "green" ? s.lamp_green : lamp == "amber" ? s.lamp_amber : s.lamp_off;
            painter.list->AddCircleFilled(centre, 4, colour);
            painter.list->AddCircle(centre, 4, s.muted, 0, kRuleWidth);
        }
        paint(painter, name.job, name.galley, {r.min.x + indent, r.min.y + 3});
        // Right-aligned glyphs lie at negative x, so the galley is painted from the row's right
        // edge.
        paint(painter, status.job, status.galley, {r.max.x, r.min.y + 3});
        rule(painter, r, s.rule);
    }
}

// Draws a legend from header cells 1 and 2, then for each row two bars with the matching cells as
// printed values.
void paired_bars(Painter painter, Column& column, const Table& t, const SheetStyle& s) {
    const Font label_font{s.font_mono, 8.5f};
    const std::string_view a = t.header ? cell(*t.header, 1) : "";
    const std::string_view b = t.header ? cell(*t.header, 2) : "";
    {
        const Rect r = column.take(14);
        const ImVec2 o = r.min;
        fill_rounded(painter, {o.x, o.y + 4}, {o.x + 14, o.y + 9}, s.series_a);
        editor::text(painter, label_font, s.ink, {o.x + 18, o.y}, editor::kLeftTop, a);
        // The second legend entry is placed by an estimate of 5.3 units a character, not by
        // measuring: a label of 10 characters puts it at 83. Of the fixed 30, 18 lie before the
        // first label.
        const float d = 5.3f * static_cast<float>(code_points(a)) + 30;
        fill_rounded(painter, {o.x + d, o.y + 4}, {o.x + d + 14, o.y + 9}, s.series_b);
        editor::text(painter, label_font, s.ink, {o.x + d + 18, o.y}, editor::kLeftTop, b);
    }
    // In a column 452 wide the track is 300 long.
    const float bar_length = column.width - kBarsLeft - kBarsRight;
    for (const Row& row : t.rows) {
        // A cell without a number draws as 0, while its text is still printed beside the bar.
        const float va = number_in(cell(row, 1)).value_or(0);
        const float vb = number_in(cell(row, 2)).value_or(0);
        const Rect r = column.take(24);
        const float y0 = r.min.y;
        const float bx = r.min.x + kBarsLeft;
        const auto bar = [&](float top, float value, ImU32 colour) {
            fill_rounded(painter, {bx, top}, {bx + bar_length, top + 6}, s.track);
            // Values are percentages, clamped so that a bar never leaves its track: 25 fills 75
            // units of 300, and 130 fills all of it.
            fill_rounded(painter, {bx, top}, {bx + std::clamp(value / 100, 0.0f, 1.0f) * bar_length, top + 6}, colour);
        };
        editor::text(painter, label_font, s.ink, {r.min.x, (r.min.y + r.max.y) / 2}, editor::kLeftCentre, cell(row, 0));
        bar(y0 + 5, va, s.series_a);
        // The bars are 6 high and start at 5 and 13, so 8 and 16 are their middles.
        editor::text(painter, label_font, s.ink, {r.max.x, y0 + 8}, editor::kRightCentre, cell(row, 1));
        bar(y0 + 13, vb, s.series_b);
        editor::text(painter, label_font, s.muted, {r.max.x, y0 + 16}, editor::kRightCentre, cell(row, 2));
        rule(painter, r, s.rule);
    }
}

}  // namespace

// Hands out the next strip of the column and moves y past it. A strip cannot be enlarged later, so
// the height must be final at the call.
Rect Column::take(float height) {
    const Rect r{{origin.x, origin.y + y}, {origin.x + width, origin.y + y + height}};
    y += height;
    return r;
}

void paint_job(Painter painter, Column& column, const TextJob& job) {
    const Galley galley = lay_out(*painter.fonts, job);
    const Rect r = column.take(galley.size.y);
    paint(painter, job, galley, {job.halign == Halign::Right ? r.max.x : r.min.x, r.min.y});
}

// Draws an ordinary table. The longest row, header included, sets the number of columns: with
// three or more, each value column is 78 wide and the first takes the rest, otherwise the width is
// split 0.46 to 0.54. Four columns in a width of 452 leave 218 for the first.
void table(Painter painter, Column& column, const Table& t, const SheetStyle& s) {
    const float w = column.width;
    std::size_t n = t.header ? t.header->size() : 0;
    for (const Row& row : t.rows) n = std::max(n, row.size());
    const bool wide = n >= 3;
    // Seven or more columns would leave the first one nothing: it keeps one value column's width.
    const float first = wide ? std::max(kValueColumn, w - static_cast<float>(n - 1) * kValueColumn) : 0.46f * w;
    const float other = wide ? kValueColumn : 0.54f * w;

    const auto draw_row = [&](const Row& row, bool header) {
        std::vector<Laid> cells;
        float height = 0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Halign align = i == 0 ? Halign::Left : Halign::Right;
            // The 6 units taken off keep the first column's text clear of the value beside it.
            const float width = i == 0 ? first - 6 : other;
            TextJob j;
            if (header) {
                j = job(s.font_mono, upper(row[i]), s.font_title, s.font_title, s.muted, align, i == 0 ? 8.5f : 8,
                        width);
                for (TextRun& run : j.runs) run.letter_spacing = 0.6f;
            } else if (i == 0) {
                j = job(s.font_mono, row[i], s.font_regular, s.font_bold, s.ink, align, 10.5f, width);
            } else {
                // Bold markup shows in the values of wide tables only; in narrow ones both fonts
                // are the same.
                j = job(s.font_mono, row[i], s.font_mono, wide ? s.font_bold : s.font_mono, s.ink, align, 10, width);
            }
            cells.push_back(laid(painter, std::move(j)));
            height = std::max(height, cells.back().galley.size.y);
        }
        // The height is known only after each cell has been wrapped, which is why painting needs a
        // second loop.
        const Rect r = column.take(height + 6);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // For value cells x is the right edge of the column. With four columns in 452 the
            // edges are 296, 374 and 452, so the last one meets the row's end.
            const float x = i == 0 ? r.min.x : wide ? r.min.x + first + static_cast<float>(i) * kValueColumn : r.max.x;
            paint(painter, cells[i].job, cells[i].galley, {x, r.min.y + 3});
        }
        rule(painter, r, s.rule);
    };
    if (t.header) draw_row(*t.header, true);
    for (const Row& row : t.rows) draw_row(row, false);
}

void sheet(Painter painter, Column& column, const InfoDoc& doc, const SheetStyle& s) {
    const float w = column.width;
    for (std::size_t i = 0; i < doc.sections.size(); ++i) {
        const Section& section = doc.sections[i];
        TextJob title = job(s.font_mono, upper(section.title), s.font_title, s.font_title, s.heading, Halign::Left, 10, w);
        for (TextRun& run : title.runs) run.letter_spacing = 0.8f;
        column.gap(i == 0 ? 0 : 9);
        paint_job(painter, column, title);
        column.gap(3);

        // Paragraphs under this title are set small, muted and in the monospaced font; tables
        // there look as they do elsewhere.
        const bool notes = equals_ascii_case(section.title, "notes");
        for (const Block& block : section.blocks) {
            if (const Paragraph* p = std::get_if<Paragraph>(&block)) {
                paint_job(painter, column,
                          notes ? job(s.font_mono, p->text, s.font_mono, s.font_mono, s.muted, Halign::Left, 8, w)
                                : job(s.font_mono, p->text, s.font_regular, s.font_bold, s.ink, Halign::Left, 11, w));
            } else {
                const Table& t = std::get<Table>(block);
                // The header's first cell names the kind of table.
                const std::string_view first = t.header ? cell(*t.header, 0) : std::string_view();
                // This match ignores ASCII case while the next is an exact prefix. A table without
                // a header has an empty first cell here and is drawn as an ordinary one.
                if (equals_ascii_case(first, "lamp"))
                    lamp_table(painter, column, t, s);
                else if (first.starts_with("Background loudness"))
                    paired_bars(painter, column, t, s);
                else
                    table(painter, column, t, s);
            }
            column.gap(4);
        }
    }
    column.gap(6);
}

void sheet_in_window(Painter painter, const InfoDoc& doc, const SheetStyle& style) {
    Column column{ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x};
    sheet(painter, column, doc, style);
    // Painting through the draw list does not move ImGui's cursor. This item claims the height
    // used; without it the window would see no content and would not scroll.
    ImGui::Dummy({column.width, column.y});
}

}  // namespace lathe::info
