/*
 * Copies shared atomic counters into a plain value and turns readings into the short strings the
 * page shows.
 */
#include <fmt/format.h>

#include "lathe/editor/controls_page.h"
#include "lathe/plugin/params.h"

namespace lathe::editor {

StatsFrame StatsFrame::load(const plugin::UiStats& stats) noexcept {
    // Each relaxed load stands alone, so the fields may come from slightly different moments.
    return {.regions = stats.regions.load(std::memory_order_relaxed),
            .processed = stats.processed.load(std::memory_order_relaxed),
            .latency = stats.latency.load(std::memory_order_relaxed),
            .rate = static_cast<double>(stats.sample_rate())};
}

std::string status_text(const StatsFrame& stats) {
    if (!usable_rate(stats.rate)) return "WAITING FOR AUDIO";
    const double latency = static_cast<double>(stats.latency) / stats.rate;
    // The unit is chosen before rounding: 0.5 s gives "500 ms", 1.5 s gives "1.50 s", and 0.9996 s
    // still prints as "1000 ms".
    const std::string latency_text =
        latency < 1 ? fmt::format("{:.0f} ms", latency * 1000) : fmt::format("{:.2f} s", latency);
    return fmt::format("LATENCY {}    {:.1f} kHz    {} repaired", latency_text, stats.rate / 1000, stats.regions);
}

std::string whole_number(double value) { return fmt::format("{:.0f}", value); }

std::string threshold_text(float sensitivity, float base_threshold) {
    return fmt::format("THRESHOLD {:.2f}", plugin::threshold_for_sensitivity(sensitivity, base_threshold));
}

}  // namespace lathe::editor
