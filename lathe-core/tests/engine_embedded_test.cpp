// The engine with the embedded detector on synthetic music: every level and
// several rates run without fault and without allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numbers>
#include <span>
#include <tuple>

#include "alloc_counter.h"
#include "engine_pipeline.h"
#include "lathe/engine.h"
#include "stereo_audio.h"

namespace lathe {
namespace {

using test::StereoAudio;

// Chords of decaying harmonic notes changing every half second, a kick and a
// hi-hat on the beat, and a few clicks of both polarities.
StereoAudio music(double seconds, double rate) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    StereoAudio s{std::vector<float>(n), std::vector<float>(n)};
    const double chords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7},
                                 {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
    std::uint32_t seed = 12345;
    const double beat_s = 0.5;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto beat = static_cast<std::size_t>(t / beat_s);
        const double since = t - static_cast<double>(beat) * beat_s;
        double tone = 0.0;
        for (const double f : chords[(beat / 2) % 4]) {
            for (int h = 1; h <= 4; ++h) {
                tone += std::sin(2.0 * std::numbers::pi * f * h * t) * 0.08 / h;
            }
        }
        tone *= std::exp(-since * 3.0);
        const double kick = std::sin(2.0 * std::numbers::pi * 55.0 * since) * std::exp(-since * 25.0) * 0.4;
        seed = seed * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        const double hat = hiss * std::exp(-std::fmod(since, beat_s / 2.0) * 80.0) * 0.15;
        s.left[i] = static_cast<float>(tone + kick + hat + hiss * 0.002);
        s.right[i] = static_cast<float>(0.8 * tone + kick - hat + hiss * 0.002);
    }
    for (std::size_t at = n / 7; at < n; at += n / 7) {
        s.left[at] += 0.6f;
        s.left[at + 1] -= 0.3f;
        s.right[at + n / 20 < n ? at + n / 20 : at] -= 0.5f;
    }
    return s;
}

TEST(Embedded, RunsOnMusicAtEveryLevelAndRate) {
    const Model model = Model::embedded();
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const std::uint8_t level : {0, 1, 2}) {
            Declicker d = Declicker::new_with(model, level, rate);
            const double seconds = static_cast<double>(d.latency()) / rate + 1.0;
            const StereoAudio in = music(seconds, rate);
            StereoAudio out = in;
            test::AllocationScope scope;
            for (std::size_t i = 0; i < out.left.size(); i += 256) {
                const std::size_t len = std::min<std::size_t>(256, out.left.size() - i);
                d.process(std::span(out.left).subspan(i, len), std::span(out.right).subspan(i, len));
            }
            const std::size_t allocations = scope.count();
            SCOPED_TRACE(testing::Message() << rate << " Hz level " << int(level));
            EXPECT_EQ(allocations, 0u);
            const std::uint64_t L = d.latency();
            std::size_t faults = 0;
            std::size_t changed = 0;
            for (std::size_t i = 0; i < out.left.size(); ++i) {
                for (const auto* ch : {&in.left, &in.right}) {
                    const float y = ch == &in.left ? out.left[i] : out.right[i];
                    const float x = i >= L ? (*ch)[i - L] : 0.0f;
                    faults += std::isfinite(y) && std::abs(y) < 2.0f ? 0 : 1;
                    changed += y == x ? 0 : 1;
                }
            }
            EXPECT_EQ(faults, 0u);
            // Only repaired samples change. A solve may also write the first p
            // flagged samples of the next region, which count with that region's
            // own window, or not at all when that one fails.
            EXPECT_LE(changed, d.repaired() + d.pipeline().lsar().order * d.regions());
        }
    }
}

// The detector's work for a whole block runs ahead of the block's steps: in
// blocks of any length the output and the counters are those of stepping one
// sample at a time, with and without decimation, with repairs happening.
TEST(Embedded, BlocksGiveTheStepByStepOutput) {
    const Model model = Model::embedded();
    for (const float rate : {48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Declicker stepped = Declicker::new_with(model, 0, rate);
        Declicker blocked = Declicker::new_with(model, 0, rate);
        for (Declicker* d : {&stepped, &blocked}) d->set_threshold(0.5f);
        const StereoAudio in = music(2.0, rate);
        StereoAudio want = in;
        for (std::size_t i = 0; i < want.left.size(); ++i) {
            std::tie(want.left[i], want.right[i]) = stepped.pipeline().step(in.left[i], in.right[i]);
        }
        StereoAudio got = in;
        const std::size_t sizes[] = {1000, 37, 256, 1};
        for (std::size_t start = 0, b = 0; start < got.left.size(); ++b) {
            const std::size_t count = std::min(sizes[b % std::size(sizes)], got.left.size() - start);
            blocked.process(std::span(got.left).subspan(start, count), std::span(got.right).subspan(start, count));
            start += count;
        }
        EXPECT_GT(stepped.regions(), 0u);
        EXPECT_EQ(blocked.regions(), stepped.regions());
        EXPECT_EQ(blocked.repaired(), stepped.repaired());
        EXPECT_TRUE(got.left == want.left && got.right == want.right);
    }
}

}  // namespace
}  // namespace lathe
