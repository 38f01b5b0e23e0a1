// Vector kernels for the network's layers. Each output keeps its own
// accumulator and adds the products in input order with separate multiplies
// and adds (never fused), exactly as the scalar kernel does, so every kernel
// gives the same bits. Several output blocks run side by side to hide the
// latency of the adds.
#include <immintrin.h>

#include <array>

#include "lathe/net.h"

namespace lathe::net {
namespace {

constexpr std::size_t max_blocks_at_once = 4;

using GroupKernel = void (*)(const Dense& layer, std::size_t first_block, const StereoInput& in,
                             float* left_out, float* right_out, Finish finish) noexcept;

// Runs the layer's output blocks in groups of up to four; entry n - 1 of
// `group_of` computes n blocks.
void apply_in_groups(const std::array<GroupKernel, max_blocks_at_once>& group_of,
                     const Dense& layer, const StereoInput& in, float* left_out,
                     float* right_out, Finish finish) noexcept {
    const std::size_t blocks = layer.block_count();
    std::size_t b = 0;
    for (; b + max_blocks_at_once <= blocks; b += max_blocks_at_once) {
        group_of.back()(layer, b, in, left_out, right_out, finish);
    }
    if (b < blocks) group_of[blocks - b - 1](layer, b, in, left_out, right_out, finish);
}

// Stores 8 finished outputs. maxps returns its second operand when either is
// NaN or both are zero, so max(v, +0) is exactly ReLU with NaN mapped to 0.
__attribute__((target("avx2"))) inline void finish_block(__m256 sum, float* out,
                                                         Finish finish) noexcept {
    if (finish == Finish::residual_relu) sum = _mm256_add_ps(sum, _mm256_loadu_ps(out));
    if (finish != Finish::plain) sum = _mm256_max_ps(sum, _mm256_setzero_ps());
    _mm256_storeu_ps(out, sum);
}

// One 8-lane register per output block and channel.
template <std::size_t Blocks>
__attribute__((target("avx2"))) void avx2_group(const Dense& layer, std::size_t first_block,
                                                const StereoInput& in, float* left_out,
                                                float* right_out, Finish finish) noexcept {
    const float* w[Blocks];
    __m256 left[Blocks];
    __m256 right[Blocks];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t block = first_block + b;
        w[b] = layer.weights.data() + block * layer.inputs * block_width;
        left[b] = _mm256_loadu_ps(layer.bias.data() + block * block_width);
        right[b] = left[b];
    }
    for (std::size_t piece = 0; piece < in.pieces; ++piece) {
        const float* xl_at = in.left[piece];
        const float* xr_at = in.right[piece];
        for (std::size_t i = 0; i < in.piece_length; ++i) {
            const __m256 xl = _mm256_broadcast_ss(xl_at + i);
            const __m256 xr = _mm256_broadcast_ss(xr_at + i);
#pragma GCC unroll 4
            for (std::size_t b = 0; b < Blocks; ++b) {
                const __m256 weight = _mm256_loadu_ps(w[b]);
                w[b] += block_width;
                left[b] = _mm256_add_ps(left[b], _mm256_mul_ps(xl, weight));
                right[b] = _mm256_add_ps(right[b], _mm256_mul_ps(xr, weight));
            }
        }
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t at = (first_block + b) * block_width;
        finish_block(left[b], left_out + at, finish);
        finish_block(right[b], right_out + at, finish);
    }
}

// One 16-lane register per output block: the left channel in the low eight
// lanes, the right in the high eight, so each weight load and each multiply
// and add serve both channels.
template <std::size_t Blocks>
__attribute__((target("avx512f,avx512dq"))) void avx512_group(
    const Dense& layer, std::size_t first_block, const StereoInput& in, float* left_out,
    float* right_out, Finish finish) noexcept {
    // The maskless forms of these intrinsics trip a false uninitialised-value
    // warning in GCC 12's headers; all-lanes masks compile to the same code.
    constexpr __mmask16 all_lanes = 0xFFFF;
    constexpr __mmask16 high_half = 0xFF00;
    constexpr __mmask8 all_of_half = 0xFF;
    const float* w[Blocks];
    __m512 acc[Blocks];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t block = first_block + b;
        w[b] = layer.weights.data() + block * layer.inputs * block_width;
        acc[b] = _mm512_maskz_broadcast_f32x8(
            all_lanes, _mm256_loadu_ps(layer.bias.data() + block * block_width));
    }
    for (std::size_t piece = 0; piece < in.pieces; ++piece) {
        const float* xl_at = in.left[piece];
        const float* xr_at = in.right[piece];
        for (std::size_t i = 0; i < in.piece_length; ++i) {
            const __m512 x = _mm512_mask_broadcastss_ps(_mm512_set1_ps(xl_at[i]), high_half,
                                                        _mm_load_ss(xr_at + i));
#pragma GCC unroll 4
            for (std::size_t b = 0; b < Blocks; ++b) {
                const __m512 weight =
                    _mm512_maskz_broadcast_f32x8(all_lanes, _mm256_loadu_ps(w[b]));
                w[b] += block_width;
                acc[b] = _mm512_add_ps(acc[b], _mm512_mul_ps(x, weight));
            }
        }
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t at = (first_block + b) * block_width;
        finish_block(_mm512_maskz_extractf32x8_ps(all_of_half, acc[b], 0), left_out + at, finish);
        finish_block(_mm512_maskz_extractf32x8_ps(all_of_half, acc[b], 1), right_out + at, finish);
    }
}

constexpr std::array<GroupKernel, max_blocks_at_once> avx2_groups{
    &avx2_group<1>, &avx2_group<2>, &avx2_group<3>, &avx2_group<4>};
constexpr std::array<GroupKernel, max_blocks_at_once> avx512_groups{
    &avx512_group<1>, &avx512_group<2>, &avx512_group<3>, &avx512_group<4>};

}  // namespace

void apply_avx2(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                Finish finish) noexcept {
    apply_in_groups(avx2_groups, layer, in, left_out, right_out, finish);
}

void apply_avx512(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                  Finish finish) noexcept {
    apply_in_groups(avx512_groups, layer, in, left_out, right_out, finish);
}

}  // namespace lathe::net
