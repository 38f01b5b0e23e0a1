/*
 * Generates seeded stereo test material: fixed tones under slow envelopes plus hiss, with
 * raised-cosine clicks added to both channels in the same polarity. One function builds a whole
 * record, the other adds clicks to audio it is given, and both report where each click begins.
 */
#include "synthetic_record.h"

#include <cmath>
#include <numbers>
#include <random>

namespace lathe::bench {
namespace {

constexpr double tone_hz[] = {110.0, 220.5, 331.0, 440.0, 660.0, 1320.0};
constexpr double noise_floor = 0.003;      // about -50 dBFS of surface hiss
constexpr double max_click_width_ms = 0.5;  // vinyl ticks last tens to hundreds of microseconds

}  // namespace

SyntheticRecord synthesize_record(const RecordOptions& options) {
    const auto length = static_cast<std::size_t>(options.seconds * options.rate_hz);
    SyntheticRecord record{test::StereoAudio::silence(length), {}};
    std::mt19937 rng(options.seed);
    std::normal_distribution<double> hiss(0.0, noise_floor);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / options.rate_hz;
        // Each tone swells and fades at its own slow rate, like notes in a mix.
        double left = 0.0;
        double right = 0.0;
        for (std::size_t i = 0; i < std::size(tone_hz); ++i) {
            // The envelopes run from 0.13 Hz for the lowest tone to 0.48 Hz for the highest.
            const double envelope = 0.5 + 0.5 * std::sin(two_pi * (0.13 + 0.07 * i) * t);
            const double tone = envelope * std::sin(two_pi * tone_hz[i] * t);
            // The left weights rise with pitch and the right ones fall, so the channels carry
            // different mixes.
            left += (0.04 + 0.01 * i) * tone;
            right += (0.10 - 0.01 * i) * tone;
        }
        record.left[n] = static_cast<float>(left + hiss(rng));
        record.right[n] = static_cast<float>(right + hiss(rng));
    }

    // All hiss is drawn by now, so the same seed, length and rate give the same music at any click
    // rate; a rate of 0 yields the clean counterpart.
    const double click_chance = options.clicks_per_second / options.rate_hz;
    const auto max_width = static_cast<std::size_t>(max_click_width_ms * 1e-3 * options.rate_hz);
    // At 48 kHz `max_width` is 24, and the bound keeps the widest click inside the record.
    for (std::size_t n = 0; n + max_width < length; ++n) {
        if (unit(rng) >= click_chance) continue;
        const double height = (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.1 + 0.6 * unit(rng));
        const std::size_t width = 1 + static_cast<std::size_t>(unit(rng) * max_width);
        // Dividing by `width + 1` keeps every sample above zero: width 1 gives 1, width 3 gives
        // 0.5, 1, 0.5.
        for (std::size_t i = 0; i < width; ++i) {
            // A raised-cosine bump: sharp against the music, smooth at its ends.
            const double shape = 0.5 - 0.5 * std::cos(two_pi * (i + 1) / (width + 1));
            record.left[n + i] += static_cast<float>(height * shape);
            record.right[n + i] += static_cast<float>(0.7 * height * shape);
        }
        record.click_starts.push_back(n);
        // With the loop's own increment this leaves at least one sample between clicks.
        n += width;
    }
    return record;
}

std::vector<std::size_t> add_dense_clicks(test::StereoAudio& audio, double rate_hz, double clicks_per_second,
                                          std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double mean_gap = rate_hz / clicks_per_second;
    std::vector<std::size_t> starts;
    // The 64 samples of margin exceed the widest click, so the writes below stay in range. Where
    // gaps are shorter than a click, neighbours overlap and sum.
    for (double at = mean_gap * unit(rng); at + 64 < static_cast<double>(audio.frames());
         at += mean_gap * (0.5 + unit(rng))) {
        const auto n = static_cast<std::size_t>(at);
        const double height = (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.2 + 0.6 * unit(rng));
        const std::size_t width = 1 + static_cast<std::size_t>(unit(rng) * 12.0);
        for (std::size_t i = 0; i < width; ++i) {
            const double shape = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * (i + 1) / (width + 1));
            audio.left[n + i] += static_cast<float>(height * shape);
            audio.right[n + i] += static_cast<float>(0.6 * height * shape);
        }
        starts.push_back(n);
    }
    return starts;
}

}  // namespace lathe::bench
