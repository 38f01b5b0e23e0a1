#pragma once
// Test material for the plug-in tests: a music-like stereo signal with sharp
// clicks, and a score source that flags exactly those clicks, so that repairs
// happen whatever the embedded detector has learnt.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lathe/engine.h"
#include "lathe/model.h"
#include "lathe/net.h"
#include "lathe/plugin/dsp.h"
#include "stereo_audio.h"

namespace lathe::plugin::test {

inline constexpr float click_level = 0.9f;
inline constexpr std::size_t click_spacing = 1500;

using lathe::test::StereoAudio;

// Two tones and a little noise below 0.3, with a click every 1,500 samples.
inline StereoAudio clicky_music(std::size_t n, std::uint32_t seed = 1) {
    StereoAudio s{std::vector<float>(n), std::vector<float>(n)};
    std::uint32_t state = seed;
    const auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        s.left[i] = 0.2f * std::sin(0.031f * t) + 0.05f * std::sin(0.173f * t) + 0.02f * noise();
        s.right[i] = 0.2f * std::sin(0.029f * t + 1.0f) + 0.05f * std::sin(0.191f * t) + 0.02f * noise();
        if (i % click_spacing == click_spacing / 2) {
            s.left[i] += click_level;
            s.right[i] -= click_level;
        }
    }
    return s;
}

// Logits far above any threshold for samples beyond 0.6 in magnitude, far
// below for the rest; no delay of its own.
class ClickOracle final : public ScoreSource {
public:
    std::optional<StereoLogits> push(float left, float right) noexcept override {
        recent_[count_ % logits_per_frame] = {left, right};
        ++count_;
        if (count_ % logits_per_frame != 0) return std::nullopt;
        StereoLogits out{};
        for (std::size_t j = 0; j < logits_per_frame; ++j) {
            out.left[j] = std::fabs(recent_[j].first) > 0.6f ? 20.0f : -20.0f;
            out.right[j] = std::fabs(recent_[j].second) > 0.6f ? 20.0f : -20.0f;
        }
        return out;
    }
    std::uint64_t delay() const noexcept override { return 0; }
    void reset() noexcept override { count_ = 0; }

private:
    std::pair<float, float> recent_[logits_per_frame]{};
    std::uint64_t count_ = 0;
};

inline const Model& test_model() {
    static const Model model = Model::embedded();
    return model;
}

// A unit whose engine repairs the clicks of `clicky_music`.
inline Dsp oracle_dsp(float sample_rate = 48000.0f, PercussionProtection level = PercussionProtection::Off) {
    const Model& model = test_model();
    return Dsp::with_engine(
        Declicker::build(model, std::make_unique<ClickOracle>(), static_cast<std::uint8_t>(level), sample_rate),
        sample_rate, model.post.threshold);
}

// Runs a whole signal through a unit in place, in pieces of `piece` samples.
inline void run(Dsp& dsp, StereoAudio& s, std::size_t piece = max_chunk_samples) {
    for (std::size_t at = 0; at < s.left.size(); at += piece) {
        const std::size_t len = std::min(piece, s.left.size() - at);
        dsp.process_chunk(std::span(s.left).subspan(at, len), std::span(s.right).subspan(at, len));
    }
}

}  // namespace lathe::plugin::test
