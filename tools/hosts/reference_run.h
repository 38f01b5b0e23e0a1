#pragma once
// What the test hosts expect of the plug-in: its parameter numbers and
// latencies, and the audio of the same processor run in-process on the
// material both are fed.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lathe/plugin/host.h"
#include "lathe/plugin/lib.h"

namespace lathe::hosts {

// The numbers hosts use for the four parameters, written out as a host sees them.
inline constexpr std::uint32_t bypass_id = 773352680;
inline constexpr std::uint32_t sensitivity_id = 564403871;
inline constexpr std::uint32_t monitor_id = 1236319578;
inline constexpr std::uint32_t protection_id = 462625497;

// Engine latencies at 48 kHz by protection level.
inline constexpr std::uint32_t latency_off = 1536;
inline constexpr std::uint32_t latency_standard = 52448;
inline constexpr std::uint32_t latency_extended = 100448;

// Test material: quiet noise with a sharp click every 4,000 samples.
inline std::vector<float> test_signal(std::size_t frames, unsigned seed) {
    std::vector<float> samples(frames);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = 0.05f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
        if (i % 4000 == 1234) samples[i] += 0.8f;
    }
    return samples;
}

// A host for the in-process reference run that ignores every notice.
class SilentHost final : public plugin::Host {
public:
    void request_main_thread() noexcept override {}
    void latency_changed(std::uint32_t) noexcept override {}
    void params_changed() noexcept override {}
    void editor_size_changed(plugin::EditorSize) noexcept override {}
    void begin_gesture(plugin::ParamId) noexcept override {}
    void gesture_value(plugin::ParamId, double) noexcept override {}
    void end_gesture(plugin::ParamId) noexcept override {}
};

// The processor at a protection level, activated and reset, run in place over
// `channels` (one or two) in blocks of `block` samples; returns its latency.
inline std::uint32_t reference_run(plugin::PercussionProtection level, plugin::AudioLayout layout, float rate,
                                   std::span<std::vector<float>> channels, std::size_t block) {
    SilentHost silent;
    plugin::Lathewell reference(silent);
    reference.params()->set_protection(level);
    reference.initialize(layout, rate);
    reference.reset();
    const std::size_t frames = channels[0].size();
    for (std::size_t at = 0; at < frames; at += block) {
        std::array<std::span<float>, 2> pieces;
        for (std::size_t c = 0; c < channels.size(); ++c) pieces[c] = std::span(channels[c]).subspan(at, block);
        reference.process(std::span<const std::span<float>>(pieces.data(), channels.size()));
    }
    return reference.latency();
}

}  // namespace lathe::hosts
