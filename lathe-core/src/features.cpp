#include "lathe/features.h"
#include "features_asinh.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lathe {
namespace {

std::uint64_t checked_window(std::uint64_t nw) {
    if (nw == 0) stop_program("window mean needs NW >= 1");
    return nw;
}

const FeatureConfig& validated(const FeatureConfig& config) {
    if (auto valid = config.validate(); !valid) {
        stop_program("invalid feature config: %s", display(valid.error()).c_str());
    }
    return config;
}

// 1 / scale if that is exact, else 0.
double exact_inverse(double scale) {
    int exponent = 0;
    const bool power_of_two = std::frexp(scale, &exponent) == 0.5;
    const double inverse = 1.0 / scale;
    return power_of_two && std::isnormal(inverse) ? inverse : 0.0;
}

}  // namespace

RunningMean::RunningMean(std::uint64_t nw) : values_(checked_window(nw), 0.0) {}

void RunningMean::wrap() noexcept {
    pos_ = 0;
    if (count_ == values_.size()) {
        double exact = -0.0;
        for (double v : values_) exact += v;
        sum_ = exact;
    }
}

std::size_t RunningMean::memory_bytes() const noexcept { return sizeof(RunningMean) + heap_bytes(values_); }

void RunningMean::reset() noexcept {
    std::fill(values_.begin(), values_.end(), 0.0);
    pos_ = 0;
    count_ = 0;
    sum_ = 0.0;
}

ChannelFeatures::ChannelFeatures(std::uint64_t nw) : d1(nw), d2(nw) {}

void ChannelFeatures::reset() noexcept {
    d1.reset();
    d2.reset();
    prev = 0.0;
    prev_d = 0.0;
}

FeatureState::FeatureState(const FeatureConfig& config)
    : ch_{ChannelFeatures(validated(config).nw), ChannelFeatures(config.nw)},
      eps_(config.eps),
      floor_(config.floor),
      asinh_scale_(config.asinh_scale),
      exact_inverse_scale_(exact_inverse(config.asinh_scale)),
      asinh_(asinh_to_float_kernels().front().run),
      d_(block_capacity),
      dd_(block_capacity),
      d_term_(block_capacity),
      dd_term_(block_capacity),
      ratios_(2 * block_capacity),
      features_(2 * block_capacity) {}

// A difference divided by its typical size and by the scale: the inverse
// hyperbolic sine's argument. A NaN mean falls back to the floor (which
// validation keeps finite and positive), as fmax would, without the call.
inline double FeatureState::scaled_ratio(double difference, double geometric_mean) const noexcept {
    const double typical = geometric_mean > floor_ ? geometric_mean : floor_;
    const double ratio = difference / typical;
    return exact_inverse_scale_ != 0.0 ? ratio * exact_inverse_scale_ : ratio / asinh_scale_;
}

// In passes, so that the transcendental calls of neighbouring samples, which
// do not depend on each other, overlap: the differences and their logarithms;
// the running means, which must go one sample after another; the exponentials
// and ratios; then the inverse hyperbolic sines over the whole block.
template <class Sample>
void FeatureState::advance(ChannelFeatures& c, std::span<const Sample> samples, FeaturePair* out) noexcept {
    const std::size_t n = samples.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const double d = x - c.prev;
        const double dd = d - c.prev_d;
        c.prev = x;
        c.prev_d = d;
        d_[i] = d;
        dd_[i] = dd;
        d_term_[i] = std::log(std::fabs(d) + eps_);
        dd_term_[i] = std::log(eps_ + std::fabs(dd));
    }
    for (std::size_t i = 0; i < n; ++i) {
        c.d1.push(d_term_[i]);
        c.d2.push(dd_term_[i]);
        d_term_[i] = c.d1.mean();
        dd_term_[i] = c.d2.mean();
    }
    for (std::size_t i = 0; i < n; ++i) {
        ratios_[2 * i] = scaled_ratio(d_[i], std::exp(d_term_[i]));
        ratios_[2 * i + 1] = scaled_ratio(dd_[i], std::exp(dd_term_[i]));
    }
    asinh_(ratios_.data(), features_.data(), 2 * n);
    for (std::size_t i = 0; i < n; ++i) out[i] = {features_[2 * i], features_[2 * i + 1]};
}

FeaturePair FeatureState::channel(std::size_t channel, double sample) noexcept {
    FeaturePair out;
    advance(ch_[channel], std::span<const double>(&sample, 1), &out);
    return out;
}

void FeatureState::channel_block(std::size_t channel, std::span<const float> samples,
                                 std::span<FeaturePair> out) noexcept {
    const std::size_t n = std::min(samples.size(), out.size());
    for (std::size_t start = 0; start < n; start += block_capacity) {
        const std::size_t count = std::min(block_capacity, n - start);
        advance(ch_[channel], samples.subspan(start, count), out.data() + start);
    }
}

std::size_t FeatureState::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(FeatureState) + heap_bytes(d_) + heap_bytes(dd_) + heap_bytes(d_term_) +
                        heap_bytes(dd_term_) + heap_bytes(ratios_) + heap_bytes(features_);
    for (const ChannelFeatures& c : ch_) bytes += owned_bytes(c.d1) + owned_bytes(c.d2);
    return bytes;
}

void FeatureState::reset() noexcept {
    for (ChannelFeatures& c : ch_) c.reset();
}

}  // namespace lathe
