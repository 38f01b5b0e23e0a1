// AVX2 form of Dense::apply2. Each output keeps its own accumulator and adds
// the products in input order with separate multiplies and adds, exactly as
// the scalar reference does, so both give the same bits. Several output blocks
// run side by side to hide the latency of the adds.
#include <immintrin.h>

#include "lathe/net.h"

namespace lathe::net {
namespace {

constexpr std::size_t max_blocks_at_once = 4;

template <std::size_t Blocks>
__attribute__((target("avx2"))) void apply_blocks(const Dense& layer, std::size_t first_block,
                                                  const float* left_in, const float* right_in,
                                                  float* left_out, float* right_out) noexcept {
    const std::size_t k_count = layer.inputs;
    const float* w[Blocks];
    __m256 left[Blocks];
    __m256 right[Blocks];
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t block = first_block + b;
        w[b] = layer.weights.data() + block * k_count * block_width;
        left[b] = _mm256_loadu_ps(layer.bias.data() + block * block_width);
        right[b] = left[b];
    }
    for (std::size_t k = 0; k < k_count; ++k) {
        const __m256 xl = _mm256_broadcast_ss(left_in + k);
        const __m256 xr = _mm256_broadcast_ss(right_in + k);
        for (std::size_t b = 0; b < Blocks; ++b) {
            const __m256 weight = _mm256_loadu_ps(w[b] + k * block_width);
            left[b] = _mm256_add_ps(left[b], _mm256_mul_ps(xl, weight));
            right[b] = _mm256_add_ps(right[b], _mm256_mul_ps(xr, weight));
        }
    }
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::size_t at = (first_block + b) * block_width;
        _mm256_storeu_ps(left_out + at, left[b]);
        _mm256_storeu_ps(right_out + at, right[b]);
    }
}

}  // namespace

void apply2_avx2(const Dense& layer, const float* left_in, const float* right_in,
                 float* left_out, float* right_out) noexcept {
    const std::size_t blocks = layer.block_count();
    std::size_t b = 0;
    for (; b + max_blocks_at_once <= blocks; b += max_blocks_at_once) {
        apply_blocks<max_blocks_at_once>(layer, b, left_in, right_in, left_out, right_out);
    }
    switch (blocks - b) {
        case 3: apply_blocks<3>(layer, b, left_in, right_in, left_out, right_out); break;
        case 2: apply_blocks<2>(layer, b, left_in, right_in, left_out, right_out); break;
        case 1: apply_blocks<1>(layer, b, left_in, right_in, left_out, right_out); break;
        default: break;
    }
}

}  // namespace lathe::net
