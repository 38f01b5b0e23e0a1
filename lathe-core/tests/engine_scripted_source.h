#pragma once
// A score source that plays back logits given per detector index, on the
// detector's cadence (four logits per channel after every fourth push), so
// that engine tests choose exactly which regions the hysteresis sees.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine_pipeline.h"
#include "lathe/engine.h"
#include "lathe/net.h"
#include "stereo_audio.h"

namespace lathe {

// The engine's workings, named as its tests use them.
using engine::Channel;
using engine::Decimator;
using engine::Range;
using engine::WindowQueue;

}  // namespace lathe

namespace lathe::test {

// The region-forming settings of the embedded model.
inline PostConfig embedded_post() {
    PostConfig post;
    post.threshold = 2.75f;
    post.ext_drop = 2.0f;
    post.merge = 8;
    post.pre = 2;
    post.post = 8;
    post.max_region = 480;
    post.min_contrast = 0.0f;
    post.contrast_context = 150;
    return post;
}

// The delay of the embedded model's detector.
inline constexpr std::uint64_t embedded_delay = 512;
// A logit below every lower threshold used in the tests.
inline constexpr float quiet_logit = -10.0f;

// Logits per detector index: (left, right).
using Script = std::map<std::uint64_t, std::array<float, 2>>;

// Sets logit x on [first, last] of one channel (2 for both).
inline void script_run(Script& s, std::uint64_t first, std::uint64_t last, float x, int channel = 2) {
    for (std::uint64_t n = first; n <= last; ++n) {
        auto [it, inserted] = s.try_emplace(n, std::array{quiet_logit, quiet_logit});
        if (channel != 1) it->second[0] = x;
        if (channel != 0) it->second[1] = x;
    }
}

class ScriptedSource final : public ScoreSource {
public:
    ScriptedSource(Script script, std::uint64_t delay) : script_(std::move(script)), delay_(delay) {}

    std::optional<StereoLogits> push(float, float) noexcept override {
        const std::uint64_t k = pushes_++;
        if (k % logits_per_frame != logits_per_frame - 1) {
            return std::nullopt;
        }
        StereoLogits out{};
        for (std::size_t v = 0; v < logits_per_frame; ++v) {
            out.left[v] = out.right[v] = quiet_logit;
            const std::int64_t judged = judged_sample_index(k, v, delay_);
            if (judged < 0) continue;
            const auto it = script_.find(static_cast<std::uint64_t>(judged));
            if (it != script_.end()) {
                out.left[v] = it->second[0];
                out.right[v] = it->second[1];
            }
        }
        return out;
    }
    std::uint64_t delay() const noexcept override { return delay_; }
    void reset() noexcept override { pushes_ = 0; }

private:
    Script script_;
    std::uint64_t delay_;
    std::uint64_t pushes_ = 0;
};

inline Declicker scripted_engine(Script script, std::uint8_t level = 0, float rate = 48000.0f,
                                 const PostConfig& post = embedded_post(),
                                 std::uint64_t delay = embedded_delay) {
    Model model;
    model.post = post;
    return Declicker::build(model, std::make_unique<ScriptedSource>(std::move(script), delay), level,
                            rate);
}

// Runs the whole signal through the engine in blocks of `block` samples.
inline StereoAudio run_blocks(Declicker& d, StereoAudio s, std::size_t block) {
    for (std::size_t i = 0; i < s.left.size(); i += block) {
        const std::size_t n = std::min(block, s.left.size() - i);
        d.process(std::span(s.left).subspan(i, n), std::span(s.right).subspan(i, n));
    }
    return s;
}

}  // namespace lathe::test
