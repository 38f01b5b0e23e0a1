#pragma once
// Laying out marked-up text in the faceplate's baked fonts: runs of mixed
// fonts and sizes on a common bottom, footnote markers raised to the top of
// their line, extra letter spacing per run, wrapping at spaces across runs
// (inside a word only when the word alone is too wide), line feeds, and left
// or right alignment.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "lathe/editor/draw.h"
#include "lathe/editor/fonts.h"

namespace lathe::info {

// A footnote marker's size against the text around it.
inline constexpr float kNoteScale = 0.62f;

enum class Halign { Left, Right };
enum class Valign { Top, Bottom };

struct TextRun {
    editor::Font font;
    ImU32 colour;
    Valign valign = Valign::Bottom;
    float leading_space = 0;   // points before the run's first glyph
    float letter_spacing = 0;  // extra points between glyphs
    std::string text;
};

struct TextJob {
    std::vector<TextRun> runs;
    float wrap_width;  // points; not positive or infinite: no wrapping
    Halign halign = Halign::Left;
};

// One glyph placed in its text's box: `pos` is the top-left of the glyph's
// line box (its font's size high), relative to the text's top-left corner.
struct PlacedGlyph {
    ImWchar c;
    std::size_t run;
    ImVec2 pos;
    float advance;
};

struct TextLine {
    float top;
    float height;
    float width;  // without the spaces a wrap left at its end
};

// A laid-out text. Left-aligned lines start at x 0; right-aligned lines end
// at x 0, so a right-aligned text is painted at its right edge.
struct Galley {
    std::vector<PlacedGlyph> glyphs;
    std::vector<TextLine> lines;
    ImVec2 size;  // widest line, sum of line heights
};

// One run of plain text in one font.
TextJob plain_job(editor::Font font, ImU32 colour, std::string_view text, float wrap_width,
                  Halign halign = Halign::Left);

// The text's runs: plain runs in `regular`, bold runs in `bold`, both at
// `size` on the line's bottom; footnote markers in `note` at kNoteScale x
// `size`, raised to the line's top after a 1-point space.
TextJob job(std::string_view note, std::string_view text, std::string_view regular, std::string_view bold,
            ImU32 colour, Halign halign, float size, float width);

Galley lay_out(const ImFontAtlas& fonts, const TextJob& job);

// Paints a laid-out text with its anchor (left edge or, right-aligned, right
// edge) and top at `at`.
void paint(editor::Painter painter, const TextJob& job, const Galley& galley, ImVec2 at);

}  // namespace lathe::info
