#pragma once
// The decimating low-pass in front of the detector at high rates.
#include <array>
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
    // The same for every sample in turn, over the shortest of the spans:
    // `gives`[i] is 1 when sample i yields a pair, and the pairs go, in
    // order, to `out_left` and `out_right` (which hold at least one per m
    // samples, rounded up). Returns the number of pairs.
    std::size_t push_block(std::span<const float> left, std::span<const float> right,
                           std::span<std::uint8_t> gives, std::span<float> out_left,
                           std::span<float> out_right) noexcept;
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
    // Outputs whose filters run together: as many independent sums as keep
    // the adds busy. The newest of them lies at most 7 x m samples after the
    // oldest, well within the ring's slack beyond the 64 x m + 1 taps.
    static constexpr std::size_t group = 8;

    // The filtered pair for input sample c, from the newest stored samples.
    std::pair<double, double> filter(std::uint64_t c) const noexcept;
    // The waiting outputs' filters, into out_left and out_right.
    void filter_waiting(float* out_left, float* out_right) noexcept;

    std::vector<double> taps_;
    // Both channels' samples side by side, each at its slot and again at
    // slot + R, so that the taps read the newest 64 x m + 1 samples as one
    // contiguous stretch.
    std::vector<double> samples_;
    std::uint64_t factor_;
    std::uint64_t delay_;
    std::uint64_t mask_;
    std::uint64_t pos_ = 0;
    std::uint64_t next_;  // the next input sample that gives the detector a pair
    std::array<std::uint64_t, group> waiting_{};  // input samples whose outputs are due
    std::array<std::size_t, group> waiting_at_{};  // and where those outputs go
    std::size_t waiting_count_ = 0;
};

}  // namespace lathe::engine
