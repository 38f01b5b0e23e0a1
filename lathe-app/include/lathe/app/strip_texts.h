#pragma once
// The device strip's texts and choices: rates in kHz, channel pairs 1-based,
// the pairs a device offers, and the status line's fixed wording.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/app/cli.h"
#include "lathe/app/devices.h"

namespace lathe::app::strip {

using cli::khz;

// "1–2" for the pair (0, 1), "3 mono" for (2, 2).
std::string pair_text(audio::Route route);

// The stereo pairs (0, 1), (2, 3), ... then every channel's mono route.
std::vector<audio::Route> channel_pairs(std::uint32_t channels);

// A rate popup entry: "96.0 kHz  (exp.)" for rates the engine decimates for.
std::string rate_entry(std::uint32_t rate);

// The level box: "SILENCE" at -119 dB and below, else the rounded level, "-118 dB".
std::string level_text(float db);
// Whether the level box shows a live input (its dot green, its text amber).
bool live(float db) noexcept;

inline constexpr std::string_view kDeviceErrorHeadline = "AUDIO DEVICE ERROR — RESELECT OR RECONNECT";
inline constexpr std::string_view kNotPlayingDetail = "The output device accepted the stream but never asked for audio.";

// The tooltip of a stalled input, naming it.
std::string stalled_detail(std::string_view input);
// The tooltip of an input that sends only zeros on the channels of `route`.
std::string silence_detail(std::string_view input, audio::Route route);

}  // namespace lathe::app::strip
