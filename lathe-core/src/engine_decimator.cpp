// The decimating low-pass in front of the detector.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "engine_decimator.h"
#include "engine_plan.h"
#include "lathe/memory.h"

namespace lathe::engine {

namespace {

// Pass band edge as a fraction of the decimated rate: below its Nyquist
// frequency, so that what folds back lies in the stop band.
constexpr double cutoff_of_decimated_rate = 0.45;

}  // namespace

// Builds a low-pass of odd length, symmetric about `delay_`, as a sinc under a Blackman window.
// The ring is the next power of two and is stored twice with two channels interleaved: 65 taps
// give a ring of 128 and 512 doubles.
Decimator::Decimator(std::uint64_t factor)
    : taps_(2 * decimator_half_taps * factor + 1),
      samples_(2 * 2 * std::bit_ceil(taps_.size())),
      factor_(factor),
      delay_(decimator_half_taps * factor),
      mask_(std::bit_ceil(taps_.size()) - 1),
      next_(delay_) {
    const double span = static_cast<double>(2 * decimator_half_taps * factor);
    // The cutoff in radians per input sample. Factor 2 gives 0.225 cycles per sample, which is
    // 21.6 kHz at 96 kHz.
    const double w = (cutoff_of_decimated_rate / static_cast<double>(factor)) * 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < taps_.size(); ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(delay_);
        // The centre tap would be 0 / 0; the limit there is 1.
        const double sinc = x == 0.0 ? 1.0 : std::sin(x * w) / (x * w);
        const double theta = static_cast<double>(i) * 2.0 * std::numbers::pi / span;
        const double blackman = std::cos(2.0 * theta) * 0.08 + (std::cos(theta) * -0.5 + 0.42);
        taps_[i] = blackman * sinc;
    }
    double sum = -0.0;
    for (double tap : taps_) {
        sum += tap;
    }
    // Scales the taps to a sum of 1, so a constant input keeps its level.
    for (double& tap : taps_) {
        tap /= sum;
    }
}

std::optional<std::pair<float, float>> Decimator::push(float left, float right) noexcept {
    std::uint8_t gives = 0;
    float out_left = 0.0f;
    float out_right = 0.0f;
    push_block({&left, 1}, {&right, 1}, {&gives, 1}, {&out_left, 1}, {&out_right, 1});
    if (gives == 0) {
        return std::nullopt;
    }
    return std::pair{out_left, out_right};
}

// Writes the outputs packed and marks in `gives` which inputs produced one. The first comes at
// position `delay_`, where the centre tap weighs sample 0, and the rest follow every `factor_`
// samples, across block borders too.
std::size_t Decimator::push_block(std::span<const float> left, std::span<const float> right,
                                  std::span<std::uint8_t> gives, std::span<float> out_left,
                                  std::span<float> out_right) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), gives.size()});
    const std::size_t ring = mask_ + 1;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t c = pos_++;
        const std::uint64_t slot = c & mask_;
        // Written twice, one ring length apart, so a filter can read backwards without wrapping.
        // In a ring of 128, position 130 goes to slots 2 and 130, and 65 taps read from 130 down
        // to 66.
        samples_[2 * slot] = samples_[2 * (slot + ring)] = left[i];
        samples_[2 * slot + 1] = samples_[2 * (slot + ring) + 1] = right[i];
        gives[i] = c == next_ ? 1 : 0;
        if (gives[i] == 0) {
            continue;
        }
        next_ += factor_;
        // An output waits until its group is full. It can wait for at most the ring size minus the
        // tap count in further samples before its oldest input is overwritten.
        waiting_[waiting_count_] = c;
        waiting_at_[waiting_count_] = pairs++;
        if (++waiting_count_ == group) {
            filter_waiting(out_left.data(), out_right.data());
        }
    }
    // Flushes a partial group, because the waiting indices refer to this call's output spans.
    filter_waiting(out_left.data(), out_right.data());
    return pairs;
}

std::pair<double, double> Decimator::filter(std::uint64_t c) const noexcept {
    // At the stream start there is nothing older than sample 0 to weigh.
    const std::uint64_t last = std::min<std::uint64_t>(c, taps_.size() - 1);
    const double* newest = samples_.data() + 2 * ((c & mask_) + mask_ + 1);
    // Negative zero leaves any first addend unchanged, even another negative zero.
    double yl = -0.0;
    double yr = -0.0;
    for (std::uint64_t k = 0; k <= last; ++k) {
        yl += taps_[k] * newest[-static_cast<std::ptrdiff_t>(2 * k)];
        yr += taps_[k] * newest[1 - static_cast<std::ptrdiff_t>(2 * k)];
    }
    return {yl, yr};
}

void Decimator::filter_waiting(float* out_left, float* out_right) noexcept {
    const std::size_t count = std::exchange(waiting_count_, 0);
    // A full group past the stream start runs its sums side by side, a
    // register holding one output's left and right sum, each still adding its
    // products in tap order.
    if (count == group && waiting_[0] >= taps_.size() - 1) {
        // Positions wait in rising order, so the check on the first one covers the whole group.
        const double* newest[group];
        __m128d sums[group];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < group; ++j) {
            newest[j] = samples_.data() + 2 * ((waiting_[j] & mask_) + mask_ + 1);
            sums[j] = _mm_set1_pd(-0.0);
        }
        for (std::size_t k = 0; k < taps_.size(); ++k) {
            const __m128d tap = _mm_set1_pd(taps_[k]);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < group; ++j) {
                // One load takes the left and right sample together, as they lie side by side.
                const __m128d pair = _mm_loadu_pd(newest[j] - 2 * k);
                sums[j] = _mm_add_pd(sums[j], _mm_mul_pd(tap, pair));
            }
        }
#pragma GCC unroll 8
        for (std::size_t j = 0; j < group; ++j) {
            out_left[waiting_at_[j]] = static_cast<float>(_mm_cvtsd_f64(sums[j]));
            out_right[waiting_at_[j]] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(sums[j], sums[j])));
        }
        return;
    }
    // Partial groups and those near the stream start go one by one, adding in the same tap order
    // as above.
    for (std::size_t j = 0; j < count; ++j) {
        const auto [yl, yr] = filter(waiting_[j]);
        out_left[waiting_at_[j]] = static_cast<float>(yl);
        out_right[waiting_at_[j]] = static_cast<float>(yr);
    }
}

void Decimator::reset() noexcept {
    pos_ = 0;
    next_ = delay_;
    waiting_count_ = 0;
    std::fill(samples_.begin(), samples_.end(), 0.0);
}

std::size_t Decimator::memory_bytes() const noexcept {
    return sizeof(Decimator) + heap_bytes(taps_) + heap_bytes(samples_);
}

}  // namespace lathe::engine
