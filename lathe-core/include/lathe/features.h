#pragma once
// Detector input features: for every sample and channel, the first and the
// second difference of the signal, each divided by its running geometric mean
// over the last `nw` samples and compressed by an inverse hyperbolic sine. The
// division makes the features independent of the recording level; a click,
// whose differences dwarf their recent typical size, stands out. The features
// are worked out in double and handed on as floats, the network's inputs.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lathe/model.h"

namespace lathe {

// Running mean of the last `nw` values. The running sum is recomputed exactly
// each time the write position wraps, so rounding drift never outlives one
// window.
class RunningMean {
public:
    // Stops the program when `nw` is 0.
    explicit RunningMean(std::uint64_t nw);

    void push(double value) noexcept {
        const std::size_t nw = values_.size();
        if (count_ == nw) {
            sum_ -= values_[pos_];
        } else {
            ++count_;
        }
        values_[pos_] = value;
        sum_ = value + sum_;
        if (++pos_ == nw) wrap();
    }
    // Mean of the values pushed so far, at most the last `nw` of them.
    double mean() const noexcept { return sum_ / static_cast<double>(count_); }
    void reset() noexcept;
    // Bytes of the mean and its window.
    std::size_t memory_bytes() const noexcept;

private:
    // Back to the first slot; a full window's sum is recomputed exactly.
    void wrap() noexcept;

    std::vector<double> values_;
    std::size_t pos_ = 0;
    std::size_t count_ = 0;
    double sum_ = 0.0;
};

// The two features of one sample.
struct FeaturePair {
    float g1;  // normalised first difference
    float g2;  // normalised second difference
};

// Running state of one channel: the log-magnitude means of both differences
// and the last sample and difference.
struct ChannelFeatures {
    // Stops the program when `nw` is 0.
    explicit ChannelFeatures(std::uint64_t nw);

    void reset() noexcept;

    RunningMean d1;        // ln(|first difference| + eps)
    RunningMean d2;        // ln(|second difference| + eps)
    double prev = 0.0;     // previous input sample
    double prev_d = 0.0;   // previous first difference
};

// Feature state for a stereo stream: channel 0 is left, 1 is right.
class FeatureState {
public:
    static constexpr std::size_t channel_count = 2;

    // Stops the program when `config` fails validation.
    explicit FeatureState(const FeatureConfig& config);

    // Samples of one channel whose features are taken together at most.
    static constexpr std::size_t block_capacity = 256;

    // Advances `channel` (0 or 1) by one sample and returns its two features.
    FeaturePair channel(std::size_t channel, double sample) noexcept;
    // The same for every sample in turn, over the shorter of the two, each
    // sample's features at its index in `out`.
    void channel_block(std::size_t channel, std::span<const float> samples,
                       std::span<FeaturePair> out) noexcept;

    // Back to the state after construction: empty means, preceded by zeros.
    void reset() noexcept;
    // Bytes of the state and its windows.
    std::size_t memory_bytes() const noexcept;

private:
    // At most block_capacity samples of one channel.
    template <class Sample>
    void advance(ChannelFeatures& c, std::span<const Sample> samples, FeaturePair* out) noexcept;
    double scaled_ratio(double difference, double geometric_mean) const noexcept;

    std::array<ChannelFeatures, channel_count> ch_;
    double eps_;
    double floor_;
    double asinh_scale_;
    // 1 / asinh_scale when that is exact (a power of two), else 0: dividing by
    // a power of two and multiplying by its reciprocal give the same bits.
    double exact_inverse_scale_;
    // The inverse hyperbolic sine in the widest vectors this processor has.
    void (*asinh_)(const double* x, float* out, std::size_t count) noexcept;
    // One block's differences and, in turn, their log magnitudes and the
    // means of those; then both features' asinh arguments and the features,
    // interleaved.
    std::vector<double> d_;
    std::vector<double> dd_;
    std::vector<double> d_term_;
    std::vector<double> dd_term_;
    std::vector<double> ratios_;
    std::vector<float> features_;
};

}  // namespace lathe
