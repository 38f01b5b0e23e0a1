// Clicks per minute: the number with its band word, a logarithmic level bar of
// 30 segments from 0 to 3,000 per minute, and the last sixty seconds as a line.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "lathe/editor/controls_page.h"
#include "lathe/editor/palette.h"

namespace lathe::editor {
namespace {

const double kLogSpan = std::log(3001.0);  // a rate c lies at ln(c + 1) / L of the scale

// Adding 1 before the logarithm puts a rate of 0 at exactly 0, and the clamp pins rates above
// 3,000 to 1. For 100 per minute, ln(101) / ln(3001) is about 0.576.
double scale_position(double clicks_per_minute) {
    return std::clamp(std::log(std::max(clicks_per_minute, 0.0) + 1) / kLogSpan, 0.0, 1.0);
}

ImVec2 at(ImVec2 origin, float x, float y) { return {origin.x + x, origin.y + y}; }

void level_bar(Painter painter, std::optional<double> value, ImVec2 origin) {
    const int lit = lit_segments(value);
    for (int i = 0; i < kSegments; ++i) {
        // Segments are 5.8 wide at a pitch of 7.8, so the last one starts at 488.2 and ends at
        // 494, flush with the display above.
        const float left = 262 + 7.8f * i;
        fill(painter, {at(origin, left, 156), at(origin, left + 5.8f, 170)}, 1,
             i < lit ? segment_colour(i) : rgb(0x4A463D));
    }
    for (const double mark : {10.0, 100.0, 1000.0}) {
        // Same mapping as scale_position, over the bar's 232 points, so ticks and lit segments
        // agree: 10 falls near x 331.5, 100 near 395.7.
        const float x = static_cast<float>(262 + 232 * std::log(mark + 1) / kLogSpan);
        painter.list->AddLine(at(origin, x, 172), at(origin, x, 177), kInk, 1.0f);
        text(painter, {kPlexMono, 8.5f}, kInk, at(origin, x, 179), kCentreTop, whole_number(mark));
    }
}

void chart(Painter painter, const Meter& meter, ImVec2 origin) {
    const Rect area{at(origin, 262, 196), at(origin, 494, 266)};
    fill(painter, area, 2, kPaper);
    constexpr ImU32 kGrid = rgb(0xC9B98F);
    for (float x = 272; x < 494; x += 10) painter.list->AddLine(at(origin, x, 196), at(origin, x, 266), kGrid, 0.5f);
    for (float y = 204; y < 266; y += 8) painter.list->AddLine(at(origin, 262, y), at(origin, 494, y), kGrid, 0.5f);
    // Drawn after the grid, so the outline covers the ends of the grid lines.
    stroke_inside(painter, area, 2, 1.0f, kPaperEdge);
    text(painter, {kPlexMono, 8}, rgb(0x8A7A52), at(origin, 268, 199), kLeftTop, "60 s chart");

    // The chart fills from the left at a fixed step, a full minute reaching x 490.
    const auto& history = meter.rates();
    // Sized to the history's capacity; only the first history.size() entries are written, and only
    // those are passed on.
    std::array<ImVec2, Meter::kHistory> points;
    for (std::size_t j = 0; j < history.size(); ++j) {
        points[j] = at(origin, 266 + static_cast<float>(j) / 59 * 224,
                       static_cast<float>(262 - scale_position(history[j]) * 54));
    }
    // A line needs two points, so a single value leaves the chart empty.
    if (history.size() >= 2) {
        painter.list->AddPolyline(points.data(), static_cast<int>(history.size()), kSeries, 0, 1.2f);
    }
}

}  // namespace

// Lower bounds are inclusive: exactly 100 is moderate, exactly 600 is heavy.
Band band_of(double clicks_per_minute) noexcept {
    if (clicks_per_minute < 100) return {"clean", kGreen};
    if (clicks_per_minute < 600) return {"moderate", kAmber};
    return {"heavy", kRed};
}

// Rounds to the nearest segment: 100 per minute gives 0.576 * 30 = 17.3, so 17 light. A rate of 0
// lights none, just as a missing one does.
int lit_segments(std::optional<double> clicks_per_minute) noexcept {
    if (!clicks_per_minute) return 0;
    return static_cast<int>(std::round(scale_position(*clicks_per_minute) * kSegments));
}

ImU32 segment_colour(int segment) noexcept {
    // Inverts scale_position at the segment's middle. Segment 16 stands for about 81 per minute
    // and is green, segment 17 for about 106 and is amber; red starts at segment 24.
    return band_of(std::exp((segment + 0.5) / kSegments * kLogSpan) - 1).colour;
}

void clicks_display(Painter painter, const Meter& meter, double rate, ImVec2 origin) {
    text(painter, {kPlexCond, 10}, kInk, at(origin, 262, 72), kLeftTop, "CLICKS PER MINUTE");
    vgrad(painter, {at(origin, 262, 90), at(origin, 494, 146)}, kDisplayTop, kDisplayBottom);

    const std::optional<double> value = meter.current(rate);
    std::string number = "--";
    std::string word = "WAITING FOR AUDIO";
    if (value) {
        number = whole_number(*value);
        // The word comes from the unrounded rate: 99.6 reads 100 but CLEAN.
        word = band_of(*value).word;
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::toupper(ch); });
    }
    // Anchored at its right edge, so more digits grow leftwards and the unit beside it stays put.
    // Each family and size used here must be among the baked fonts.
    text(painter, {kPlexMonoMedium, 36}, kAmber, at(origin, 418, 140), kRightBottom, number);
    text(painter, {kPlexMono, 12}, kReadoutUnit, at(origin, 423, 135), kLeftBottom, "/min");
    text(painter, {kPlexMono, 8.5f}, kReadoutCaption, at(origin, 270, 96), kLeftTop, word);

    level_bar(painter, value, origin);
    chart(painter, meter, origin);
}

}  // namespace lathe::editor
