#pragma once
// The information page's data sheet: every section of the document laid out
// from top to bottom (title, paragraphs, and three kinds of table: lamps,
// paired bars, and the generic table), anew every frame.
#include <imgui.h>

#include <string_view>

#include "lathe/editor/draw.h"
#include "lathe/editor/fonts.h"
#include "lathe/editor/info_text.h"
#include "lathe/editor/palette.h"
#include "lathe/info/doc.h"

namespace lathe::info {

struct SheetStyle {
    std::string_view font_regular;  // body text
    std::string_view font_bold;     // bold runs in body text
    std::string_view font_title;    // section titles, table headers
    std::string_view font_mono;     // footnote markers, notes, numbers, labels
    ImU32 ink;                      // body text
    ImU32 muted;                    // notes, table headers, secondary values, lamp rings
    ImU32 heading;                  // section titles
    ImU32 rule;                     // rules under table rows
    ImU32 series_a;                 // first bar series and its swatch
    ImU32 series_b;                 // second bar series and its swatch
    ImU32 track;                    // empty part of a bar
    ImU32 lamp_green;
    ImU32 lamp_amber;
    ImU32 lamp_off;                 // any other lamp word
};

// The style of the faceplate's information page.
inline constexpr SheetStyle kFaceplateSheetStyle{
    .font_regular = editor::kPlexSans,
    .font_bold = editor::kPlexSansSemibold,
    .font_title = editor::kPlexCond,
    .font_mono = editor::kPlexMono,
    .ink = editor::rgb(0x2A2620),
    .muted = editor::kMuted,
    .heading = editor::kInk,
    .rule = editor::rgb(0x3C3A36, 46),
    .series_a = editor::kSeries,
    .series_b = editor::rgb(0xA39A86),
    .track = editor::rgb(0x3C3A36, 30),
    .lamp_green = editor::kGreen,
    .lamp_amber = editor::kAmber,
    .lamp_off = editor::kLampOff,
};

// Where the sheet puts things: a column `width` wide from `origin` down, with
// a cursor that moves by exactly the heights taken (no rounding to pixels).
struct Column {
    ImVec2 origin;
    float width;
    float y = 0;

    // The next `height` points of the column, as a rectangle `width` wide.
    editor::Rect take(float height);
    void gap(float height) { y += height; }
};

// Lays `job` out at the column's width and paints it in the next rectangle
// of the laid-out height.
void paint_job(editor::Painter painter, Column& column, const TextJob& job);

// Every section of `doc` into `column`, top to bottom.
void sheet(editor::Painter painter, Column& column, const InfoDoc& doc, const SheetStyle& style);

// The generic table: a wide first column, value columns at the right.
void table(editor::Painter painter, Column& column, const Table& t, const SheetStyle& style);

// The sheet in the current window at its cursor, as wide as the window's
// available width; reserves the space it took, so the window scrolls over it.
void sheet_in_window(editor::Painter painter, const InfoDoc& doc, const SheetStyle& style);

}  // namespace lathe::info
