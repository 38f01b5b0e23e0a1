/*
 * Turns styled text into placed glyphs and paints them. A job is a list of runs, each with its
 * font, colour and alignment; layout expands the runs into one item per character, breaks the
 * items into lines and records the visible glyphs and the total size in a galley. Callers can
 * therefore reserve the height before anything is drawn. Painting must be given the job the galley
 * was made from, because glyphs name their runs by index.
 */
#include "lathe/editor/info_text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "lathe/info/text.h"

namespace lathe::info {
namespace {

// One character of a job in its run's font.
struct Item {
    // 0 marks the placeholder of an empty run, which is measured but not drawn.
    ImWchar c;
    std::size_t run;
    float leading;  // the run's leading space, on its first character only
    float advance;
    float spacing;  // after the glyph
    bool space;     // a place to wrap after
    bool newline;
};

std::vector<Item> items_of(const ImFontAtlas& fonts, const TextJob& job) {
    std::vector<Item> items;
    for (std::size_t r = 0; r < job.runs.size(); ++r) {
        const TextRun& run = job.runs[r];
        const ImFont& font = editor::baked_font(fonts, run.font);
        const float scale = run.font.size / font.FontSize;
        const char* p = run.text.data();
        const char* const end = p + run.text.size();
        float leading = run.leading_space;
        if (p == end) {
            // An empty run still gives its line its height.
            items.push_back({0, r, leading, 0, 0, false, false});
            continue;
        }
        while (p < end) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, end);
            // Where ImWchar has 16 bits, a code point beyond its range becomes the replacement
            // character instead of being cut to some other one.
            const auto ch = static_cast<ImWchar>(c <= IM_UNICODE_CODEPOINT_MAX ? c : IM_UNICODE_CODEPOINT_INVALID);
            const bool newline = ch == '\n';
            const float advance = newline ? 0 : font.GetCharAdvance(ch) * scale;
            items.push_back({ch, r, leading, advance, run.letter_spacing, ch == ' ' || ch == '\t', newline});
            leading = 0;
        }
    }
    return items;
}

// Half open: end is one past the last item. A line feed belongs to the line it ends.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// Greedy wrapping: a line breaks after its last space before the first glyph
// that would cross the wrap width, or before that glyph when the line has no
// space; every line keeps at least one glyph.
std::vector<Range> lines_of(const std::vector<Item>& items, float wrap_width) {
    // A width that is zero, negative, infinite or not a number means no wrapping.
    const float wrap = wrap_width > 0 && std::isfinite(wrap_width) ? wrap_width : INFINITY;
    std::vector<Range> lines;
    std::size_t begin = 0;
    std::size_t after_space = 0;  // 0: no space on this line yet
    float x = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.newline) {
            lines.push_back({begin, i + 1});
            begin = i + 1;
            after_space = 0;
            x = 0;
            continue;
        }
        // A space never starts a new line, so it may hang past the edge, and i > begin lets a
        // glyph wider than the wrap width stand alone instead of leaving an empty line.
        if (!it.space && i > begin && x + it.leading + it.advance > wrap) {
            // With advances of 10 and a wrap width of 40, "ab cd" overflows at the d: the cut
            // falls after the space at 3, the first line is items 0 to 2, and the next starts at
            // the c.
            const std::size_t cut = after_space > begin ? after_space : i;
            lines.push_back({begin, cut});
            begin = cut;
            after_space = 0;
            x = 0;
            // The items between the cut and this one have moved to the new line, so their widths
            // are summed again; in that example x restarts at 10.
            for (std::size_t k = cut; k < i; ++k) x += items[k].leading + items[k].advance + items[k].spacing;
        }
        x += it.leading + it.advance + it.spacing;
        if (it.space) after_space = i + 1;
    }
    // A final line feed opens one more, empty line: "a" and a line feed give the ranges 0 to 2 and
    // 2 to 2. A job without runs gives no lines.
    if (begin < items.size() || (!items.empty() && items.back().newline)) lines.push_back({begin, items.size()});
    return lines;
}

}  // namespace

TextJob plain_job(editor::Font font, ImU32 colour, std::string_view text, float wrap_width, Halign halign) {
    return {{{font, colour, Valign::Bottom, 0, 0, std::string(text)}}, wrap_width, halign};
}

// Splits the marked-up text into spans and makes a run of each. Notes are raised by aligning a
// smaller font to the line's top, one unit after the text before them; that reduced size must be
// baked as well.
TextJob job(std::string_view note, std::string_view text, std::string_view regular, std::string_view bold,
            ImU32 colour, Halign halign, float size, float width) {
    TextJob out{{}, width, halign};
    for (Span& span : spans(text)) {
        switch (span.kind) {
            case SpanKind::Plain:
                out.runs.push_back({{regular, size}, colour, Valign::Bottom, 0, 0, std::move(span.text)});
                break;
            case SpanKind::Bold:
                out.runs.push_back({{bold, size}, colour, Valign::Bottom, 0, 0, std::move(span.text)});
                break;
            case SpanKind::Note:
                out.runs.push_back({{note, kNoteScale * size}, colour, Valign::Top, 1, 0, std::move(span.text)});
                break;
        }
    }
    return out;
}

Galley lay_out(const ImFontAtlas& fonts, const TextJob& job) {
    const std::vector<Item> items = items_of(fonts, job);
    Galley galley{{}, {}, {0, 0}};
    float top = 0;
    for (const Range& line : lines_of(items, job.wrap_width)) {
        // A line of nothing but the line feed's successor takes that feed's height.
        float height = line.begin == line.end && line.begin > 0 ? job.runs[items[line.begin - 1].run].font.size : 0;
        float width = 0;
        float x = 0;
        for (std::size_t k = line.begin; k < line.end; ++k) {
            const Item& it = items[k];
            height = std::max(height, job.runs[it.run].font.size);
            x += it.leading;
            // The width ends at the last visible glyph, so trailing spaces do not push
            // right-aligned text away from its edge.
            if (!it.space && !it.newline) width = x + it.advance;
            x += it.advance + it.spacing;
        }
        // Right-aligned lines run from -width to 0, so the caller paints them from the right edge.
        const float shift = job.halign == Halign::Right ? -width : 0;
        x = 0;
        for (std::size_t k = line.begin; k < line.end; ++k) {
            const Item& it = items[k];
            const float size = job.runs[it.run].font.size;
            x += it.leading;
            if (it.c != 0 && !it.space && !it.newline) {
                const float y = job.runs[it.run].valign == Valign::Top ? top : top + height - size;
                galley.glyphs.push_back({it.c, it.run, {shift + x, y}, it.advance});
            }
            x += it.advance + it.spacing;
        }
        galley.lines.push_back({top, height, width});
        galley.size.x = std::max(galley.size.x, width);
        top += height;
    }
    galley.size.y = top;
    return galley;
}

void paint(editor::Painter painter, const TextJob& job, const Galley& galley, ImVec2 at) {
    for (const PlacedGlyph& g : galley.glyphs) {
        const TextRun& run = job.runs[g.run];
        editor::baked_font(*painter.fonts, run.font)
            .RenderChar(painter.list, run.font.size, {at.x + g.pos.x, at.y + g.pos.y}, run.colour, g.c);
    }
}

}  // namespace lathe::info
