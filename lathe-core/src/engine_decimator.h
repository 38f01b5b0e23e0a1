#pragma once
// The decimating low-pass in front of the detector at high rates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lathe::engine {

// Linear-phase low-pass: a Blackman-windowed sinc of 64 x m + 1 taps cutting
// at 0.45 of the decimated rate, evaluated only on the samples the detector
// keeps.
class Decimator {
public:
    explicit Decimator(std::uint64_t factor);

    // Takes one stereo input sample; returns the filtered pair when the
    // detector is due a sample (input 32 x m + j x m for detector index j).
    std::optional<std::pair<float, float>> push(float left, float right) noexcept;
    void reset() noexcept;

    std::span<const double> taps() const noexcept { return taps_; }
    std::uint64_t factor() const noexcept { return factor_; }
    // Group delay of the filter in input samples.
    std::uint64_t delay() const noexcept { return delay_; }
    // Ring length R per channel: the smallest power of two above 64 x m.
    std::size_t ring_size() const noexcept { return mask_ + 1; }
    // Bytes of the decimator and its taps and rings.
    std::size_t memory_bytes() const noexcept;

private:
    std::vector<double> taps_;
    std::vector<double> left_;   // 2 x R: each sample at slot and slot + R
    std::vector<double> right_;
    std::uint64_t factor_;
    std::uint64_t delay_;
    std::uint64_t mask_;
    std::uint64_t pos_ = 0;
};

}  // namespace lathe::engine
