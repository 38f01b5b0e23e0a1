#pragma once
// What the JACK test fixture plays: on each channel a quiet sine of its own
// pitch with a short click every quarter second, the same function of the
// frame index in the fixture and in the checker that reads its recording.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace lathe::app::test {

inline constexpr std::uint64_t click_period_frames = 12000;
inline constexpr std::uint64_t click_offset_frames = 6000;
inline constexpr std::size_t click_length = 3;
inline constexpr float click_shape[click_length] = {0.3f, 0.8f, 0.3f};

// The signal without its clicks.
inline float clean_sample(std::uint64_t frame, std::size_t channel) {
    const double hz = 440.0 * (1.0 + 0.25 * double(channel));
    const double phase = 2.0 * 3.14159265358979323846 * hz * double(frame % 48000) / 48000.0;
    // Adding +0 turns a negative zero positive, so every value is an
    // ordinary number that a bit-for-bit comparison treats alike.
    return static_cast<float>(0.25 * std::sin(phase)) + 0.0f;
}

// The first frame of the click that frame `frame` belongs to, if it belongs to one.
inline bool in_click(std::uint64_t frame) {
    const std::uint64_t at = frame % click_period_frames;
    return at >= click_offset_frames && at < click_offset_frames + click_length;
}

inline float played_sample(std::uint64_t frame, std::size_t channel) {
    float x = clean_sample(frame, channel);
    if (in_click(frame)) x += click_shape[frame % click_period_frames - click_offset_frames];
    return x;
}

}  // namespace lathe::app::test
