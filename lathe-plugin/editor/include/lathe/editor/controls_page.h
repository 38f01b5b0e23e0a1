#pragma once
// The sections of the controls page and the texts they format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lathe/editor/controls.h"
#include "lathe/editor/draw.h"
#include "lathe/editor/meter.h"
#include "lathe/editor/panel.h"
#include "lathe/plugin/ui_stats.h"

namespace lathe::editor {

// The audio side's figures as one frame sees them: each field loaded once, so
// that meter, display and status band agree within the frame.
struct StatsFrame {
    std::uint64_t regions = 0;
    std::uint64_t processed = 0;
    std::uint32_t latency = 0;
    double rate = 0;

    static StatsFrame load(const plugin::UiStats& stats) noexcept;
};

// "LATENCY 32 ms    48.0 kHz    0 repaired", or "WAITING FOR AUDIO" while the
// rate is not a positive finite number.
std::string status_text(const StatsFrame& stats);

// "THRESHOLD 3.50": the detector threshold the sensitivity sets.
std::string threshold_text(float sensitivity, float base_threshold);

// A number rounded to a whole one, halves to the even neighbour: 52.5 reads "52".
std::string whole_number(double value);

// Clicks-per-minute bands, shared by the word and the level bar.
struct Band {
    std::string_view word;
    ImU32 colour;
};
Band band_of(double clicks_per_minute) noexcept;

inline constexpr int kSegments = 30;
// How many of the level bar's segments light for a rate, none without one.
int lit_segments(std::optional<double> clicks_per_minute) noexcept;
// A lit segment's colour: the band of its middle value.
ImU32 segment_colour(int segment) noexcept;

// The large rotary control under the sensitivity display; draws `s` as read at
// the start of the frame, then turns drags, double clicks and the wheel into
// sensitivity gestures.
void sensitivity_knob(Ui& ui, Painter painter, const Controls& controls, Panel& panel, ImVec2 origin, float s);

// Clicks per minute with its band word, the level bar and the sixty-second chart.
void clicks_display(Painter painter, const Meter& meter, double rate, ImVec2 origin);

// Everything of the controls page below the background.
void controls_page(Ui& ui, Painter painter, const Controls& controls, const StatsFrame& stats, Panel& panel,
                   ImVec2 origin, float base_threshold);

}  // namespace lathe::editor
