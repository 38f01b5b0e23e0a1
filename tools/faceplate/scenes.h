#pragma once
// The faceplate states that previews and display tests show.
#include "lathe/editor/panel.h"
#include "lathe/plugin/ui_stats.h"
#include "recording_controls.h"

namespace lathe::faceplate {

// Runs the meter through `seconds` of audio at `rate` in frames of `frame`
// samples, with one repaired region every `every` samples, as the audio side
// would publish them; leaves `stats` at the end.
void feed(editor::Panel& panel, plugin::UiStats& stats, double rate, std::uint64_t frame, std::uint64_t every,
          double seconds);

// A minute of audio at 48 kHz with 240 repairs a minute, monitor on the
// removed clicks, bypass on, standard protection (latency 1.09 s).
void feed_fed_scene(editor::Panel& panel, plugin::UiStats& stats, RecordingControls& controls);

}  // namespace lathe::faceplate
