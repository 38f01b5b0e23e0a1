// Vector forms of Dense::apply2. Each output keeps its own accumulator and
// adds the products in input order with separate multiplies and adds (never
// fused), exactly as the scalar reference does, so every form gives the same
// bits. Several output blocks run side by side to hide the latency of the adds.
#include <immintrin.h>

#include <array>

#include "lathe/net.h"

namespace lathe::net {
namespace {

constexpr std::size_t max_blocks_at_once = 4;

using GroupKernel = void (*)(const Dense& layer, std::size_t first_block, const float* left_in,
                             const float* right_in, float* left_out, float* right_out) noexcept;

// Runs the layer's output blocks in groups of up to four; entry n - 1 of
// `group_of` computes n blocks.
void apply_in_groups(const std::array<GroupKernel, max_blocks_at_once>& group_of,
                     const Dense& layer, const float* left_in, const float* right_in,
                     float* left_out, float* right_out) noexcept {
    const std::size_t blocks = layer.block_count();
    std::size_t b = 0;
    for (; b + max_blocks_at_once <= blocks; b += max_blocks_at_once) {
        group_of.back()(layer, b, left_in, right_in, left_out, right_out);
    }
    if (b < blocks) group_of[blocks - b - 1](layer, b, left_in, right_in, left_out, right_out);
}

// One 8-lane register per output block and channel.
template <std::size_t Blocks>
__attribute__((target("avx2"))) void avx2_group(const Dense& layer, std::size_t first_block,
                                                const float* left_in, const float* right_in,
                                                float* left_out, float* right_out) noexcept {
    const std::size_t inputs = layer.inputs;
    const float* w[Blocks];
    __m256 left[Blocks];
    __m256 right[Blocks];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t block = first_block + b;
        w[b] = layer.weights.data() + block * inputs * block_width;
        left[b] = _mm256_loadu_ps(layer.bias.data() + block * block_width);
        right[b] = left[b];
    }
    for (std::size_t k = 0; k < inputs; ++k) {
        const __m256 xl = _mm256_broadcast_ss(left_in + k);
        const __m256 xr = _mm256_broadcast_ss(right_in + k);
#pragma GCC unroll 4
        for (std::size_t b = 0; b < Blocks; ++b) {
            const __m256 weight = _mm256_loadu_ps(w[b] + k * block_width);
            left[b] = _mm256_add_ps(left[b], _mm256_mul_ps(xl, weight));
            right[b] = _mm256_add_ps(right[b], _mm256_mul_ps(xr, weight));
        }
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t at = (first_block + b) * block_width;
        _mm256_storeu_ps(left_out + at, left[b]);
        _mm256_storeu_ps(right_out + at, right[b]);
    }
}

// One 16-lane register per output block: the left channel in the low eight
// lanes, the right in the high eight, so each weight load and each multiply
// and add serve both channels.
template <std::size_t Blocks>
__attribute__((target("avx512f,avx512dq"))) void avx512_group(
    const Dense& layer, std::size_t first_block, const float* left_in, const float* right_in,
    float* left_out, float* right_out) noexcept {
    // The maskless forms of these intrinsics trip a false uninitialised-value
    // warning in GCC 12's headers; all-lanes masks compile to the same code.
    constexpr __mmask16 all_lanes = 0xFFFF;
    constexpr __mmask16 high_half = 0xFF00;
    constexpr __mmask8 all_of_half = 0xFF;
    const std::size_t inputs = layer.inputs;
    const float* w[Blocks];
    __m512 acc[Blocks];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t block = first_block + b;
        w[b] = layer.weights.data() + block * inputs * block_width;
        acc[b] = _mm512_maskz_broadcast_f32x8(all_lanes,
                                              _mm256_loadu_ps(layer.bias.data() + block * block_width));
    }
    for (std::size_t k = 0; k < inputs; ++k) {
        const __m512 x = _mm512_mask_broadcastss_ps(_mm512_set1_ps(left_in[k]), high_half,
                                                    _mm_load_ss(right_in + k));
#pragma GCC unroll 4
        for (std::size_t b = 0; b < Blocks; ++b) {
            const __m512 weight =
                _mm512_maskz_broadcast_f32x8(all_lanes, _mm256_loadu_ps(w[b] + k * block_width));
            acc[b] = _mm512_add_ps(acc[b], _mm512_mul_ps(x, weight));
        }
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t at = (first_block + b) * block_width;
        _mm256_storeu_ps(left_out + at, _mm512_maskz_extractf32x8_ps(all_of_half, acc[b], 0));
        _mm256_storeu_ps(right_out + at, _mm512_maskz_extractf32x8_ps(all_of_half, acc[b], 1));
    }
}

constexpr std::array<GroupKernel, max_blocks_at_once> avx2_groups{
    &avx2_group<1>, &avx2_group<2>, &avx2_group<3>, &avx2_group<4>};
constexpr std::array<GroupKernel, max_blocks_at_once> avx512_groups{
    &avx512_group<1>, &avx512_group<2>, &avx512_group<3>, &avx512_group<4>};

}  // namespace

void apply2_avx2(const Dense& layer, const float* left_in, const float* right_in,
                 float* left_out, float* right_out) noexcept {
    apply_in_groups(avx2_groups, layer, left_in, right_in, left_out, right_out);
}

void apply2_avx512(const Dense& layer, const float* left_in, const float* right_in,
                   float* left_out, float* right_out) noexcept {
    apply_in_groups(avx512_groups, layer, left_in, right_in, left_out, right_out);
}

}  // namespace lathe::net
