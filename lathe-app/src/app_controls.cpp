/*
 * Reads and writes the user's parameters as atomics in the state shared with the audio run. App
 * copies the values back into its settings, and the input side loads them in apply_settings.
 * Relaxed order is enough because each value stands alone and announces no other data.
 */
#include <algorithm>
#include <cmath>

#include "lathe/app/app.h"

namespace lathe::app {
namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

float AppControls::sensitivity() const { return shared_.sensitivity.load(kRelaxed); }

void AppControls::set_sensitivity(float value) const {
    // A NaN stored here would reach the settings file and, never equal to
    // itself, rewrite it every frame.
    shared_.sensitivity.store(std::isnan(value) ? 50.0f : std::clamp(value, 0.0f, 100.0f), kRelaxed);
}

// The level is limited on reading, not on storing: a stored 7 reads as 2.
std::uint8_t AppControls::protection() const {
    return std::min<std::uint8_t>(shared_.protection.load(kRelaxed), 2);
}

void AppControls::set_protection(std::uint8_t level) const { shared_.protection.store(level, kRelaxed); }

bool AppControls::monitor() const { return shared_.monitor.load(kRelaxed) == 1; }

void AppControls::set_monitor(bool clicks_only) const { shared_.monitor.store(clicks_only ? 1 : 0, kRelaxed); }

bool AppControls::bypass() const { return shared_.bypass.load(kRelaxed) != 0; }

void AppControls::set_bypass(bool on) const { shared_.bypass.store(on ? 1 : 0, kRelaxed); }

}  // namespace lathe::app
