#pragma once
// The stereo click-repair engine: stores the input, asks a score source for
// click logits, forms regions from them, optionally lets a percussion
// protector veto them, repairs the accepted regions by autoregressive
// interpolation and hands the signal out again a fixed latency later.
//
// Its workings (the size plan, the channel records with their rings and
// repair-window bookkeeping, the window queue, the decimator) live in the
// private headers of lathe-core/src, which the engine's own tests include.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lathe/model.h"
#include "lathe/rate.h"

namespace lathe {

class ScoreSource;  // lathe/net.h

namespace engine {
class Pipeline;  // engine_pipeline.h
}  // namespace engine

class Declicker {
public:
    // Builds the model's detector and the engine around it. Protection level
    // 0 is off, 1 standard, any other value extended; a rate that is not
    // positive and finite counts as 48 kHz.
    static Declicker new_with(const Model& model, std::uint8_t protection, float rate);
    // The engine around any score source.
    static Declicker build(const Model& model, std::unique_ptr<ScoreSource> source,
                           std::uint8_t protection, float rate);

    Declicker(Declicker&&) noexcept;
    Declicker& operator=(Declicker&&) noexcept;
    ~Declicker();

    // Repairs left and right in place over the shorter length; each output
    // sample is the input `latency()` samples older.
    void process(std::span<float> left, std::span<float> right) noexcept;
    // Clears the stream state; settings and thresholds stay.
    void reset() noexcept;
    void set_threshold(float threshold) noexcept;

    std::uint64_t latency() const noexcept;
    // Repaired regions and repaired samples since construction or reset.
    std::uint64_t regions() const noexcept;
    std::uint64_t repaired() const noexcept;
    // The decimation factor the detector reads the signal at.
    std::uint64_t factor() const noexcept;
    // Bytes held by the engine and all its parts: rings, scratch, decimator,
    // solver, protector and detector.
    std::size_t memory_bytes() const noexcept;

    // The workings behind this interface, for the engine's own tests.
    engine::Pipeline& pipeline() noexcept { return *pipeline_; }
    const engine::Pipeline& pipeline() const noexcept { return *pipeline_; }

private:
    explicit Declicker(std::unique_ptr<engine::Pipeline> pipeline) noexcept;

    std::unique_ptr<engine::Pipeline> pipeline_;
};

}  // namespace lathe
