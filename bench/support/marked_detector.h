#pragma once
// A score source for benchmarks that must repair known places whatever the
// embedded model finds: it runs the real detector for its cost, then reports
// a high logit at every marked detector sample and a low one elsewhere, on the
// detector's cadence and with its delay.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lathe/model.h"
#include "lathe/net.h"

namespace lathe::bench {

// One flag per detector sample: events of `width` input samples from each of
// `starts`, in a signal of `input_length` samples decimated by `factor`.
std::vector<std::uint8_t> mark_events(const std::vector<std::size_t>& starts, std::size_t width,
                                      std::size_t input_length, std::uint64_t factor);

class MarkedDetector final : public ScoreSource {
public:
    // The same marks on both channels.
    MarkedDetector(const Model& model, std::vector<std::uint8_t> marked);
    MarkedDetector(const Model& model, std::vector<std::uint8_t> left, std::vector<std::uint8_t> right);

    std::optional<StereoLogits> push(float left, float right) noexcept override;
    void push_block(std::span<const float> left, std::span<const float> right,
                    std::span<std::optional<StereoLogits>> out) noexcept override;
    std::uint64_t delay() const noexcept override { return detector_.delay(); }
    void reset() noexcept override;
    std::size_t memory_bytes() const noexcept override {
        return sizeof(MarkedDetector) - sizeof(Detector) + detector_.memory_bytes() + left_.capacity() +
               right_.capacity();
    }

private:
    // The marks in place of the logits of a frame returned by push k.
    void mark(std::uint64_t k, StereoLogits& frame) const noexcept;

    // Well above the base threshold and well below the hysteresis floor.
    static constexpr float mark_logit = 6.0f;
    static constexpr float quiet_logit = -6.0f;

    Detector detector_;
    std::vector<std::uint8_t> left_;
    std::vector<std::uint8_t> right_;
    std::uint64_t pushes_ = 0;
};

}  // namespace lathe::bench
