/*
 * Fills a panel, its stats and the controls with made-up values, so that a page can be drawn as if
 * audio had run.
 */
#include "scenes.h"

namespace lathe::faceplate {

void feed(editor::Panel& panel, plugin::UiStats& stats, double rate, std::uint64_t frame, std::uint64_t every,
          double seconds) {
    const auto end = static_cast<std::uint64_t>(seconds * rate);
    for (std::uint64_t pos = 0; pos <= end; pos += frame) {
        panel.meter.update(pos, pos / every, rate);
    }
    // Rounds down to the last position the loop reached; 60 s at 48000 gives 2880000, and one
    // region per 12000 makes 240.
    stats.processed.store(end / frame * frame);
    stats.regions.store(end / frame * frame / every);
    stats.set_sample_rate(static_cast<float>(rate));
}

void feed_fed_scene(editor::Panel& panel, plugin::UiStats& stats, RecordingControls& controls) {
    feed(panel, stats, 48000, 800, 12000, 60);
    stats.latency.store(52320);
    controls.clicks_only = true;
    controls.bypassed = true;
    controls.level = 1;
}

}  // namespace lathe::faceplate
