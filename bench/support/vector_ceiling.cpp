#include "vector_ceiling.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "stopwatch.h"

namespace lathe::bench {
namespace {

// Independent chains per loop pass: more than the adds' latency times the
// adds issued per cycle, so that the loop is bound by throughput alone.
constexpr std::size_t chains = 12;
constexpr std::uint64_t passes = 2'000'000;

// Keeps the compiler from hoisting the products out of the loop: each pass
// must multiply again, as the network does with every new input.
template <class V>
inline void opaque(V& v) noexcept {
    asm volatile("" : "+x"(v));
}

__attribute__((target("avx512f"))) double run_avx512() {
    __m512 acc[chains];
    __m512 factor[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        acc[c] = _mm512_setzero_ps();
        factor[c] = _mm512_set1_ps(1e-9f * static_cast<float>(c + 1));
    }
    __m512 x = _mm512_set1_ps(0.5f);
    for (std::uint64_t p = 0; p < passes; ++p) {
        opaque(x);
#pragma GCC unroll 12
        for (std::size_t c = 0; c < chains; ++c) acc[c] = _mm512_add_ps(acc[c], _mm512_mul_ps(x, factor[c]));
    }
    alignas(64) float lanes[16];
    float sum = 0.0f;
    for (std::size_t c = 0; c < chains; ++c) {
        _mm512_store_ps(lanes, acc[c]);
        for (float v : lanes) sum += v;
    }
    return sum;
}

__attribute__((target("avx2"))) double run_avx2() {
    __m256 acc[chains];
    __m256 factor[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        acc[c] = _mm256_setzero_ps();
        factor[c] = _mm256_set1_ps(1e-9f * static_cast<float>(c + 1));
    }
    __m256 x = _mm256_set1_ps(0.5f);
    for (std::uint64_t p = 0; p < passes; ++p) {
        opaque(x);
#pragma GCC unroll 12
        for (std::size_t c = 0; c < chains; ++c) acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(x, factor[c]));
    }
    alignas(32) float lanes[8];
    float sum = 0.0f;
    for (std::size_t c = 0; c < chains; ++c) {
        _mm256_store_ps(lanes, acc[c]);
        for (float v : lanes) sum += v;
    }
    return sum;
}

// One lane: the scalar single-precision instructions.
double run_scalar() {
    __m128 acc[chains];
    __m128 factor[chains];
    for (std::size_t c = 0; c < chains; ++c) {
        acc[c] = _mm_setzero_ps();
        factor[c] = _mm_set_ss(1e-9f * static_cast<float>(c + 1));
    }
    __m128 x = _mm_set_ss(0.5f);
    for (std::uint64_t p = 0; p < passes; ++p) {
        opaque(x);
#pragma GCC unroll 12
        for (std::size_t c = 0; c < chains; ++c) acc[c] = _mm_add_ss(acc[c], _mm_mul_ss(x, factor[c]));
    }
    float sum = 0.0f;
    for (std::size_t c = 0; c < chains; ++c) sum += _mm_cvtss_f32(acc[c]);
    return sum;
}

}  // namespace

double multiply_add_ceiling(net::Kernel kernel, std::size_t runs) {
    kernel = net::resolve(kernel);
    const std::size_t lanes = kernel == net::Kernel::avx512 ? 16 : kernel == net::Kernel::avx2 ? 8 : 1;
    volatile double sink = 0.0;
    const Timing best = best_of(runs, [&] {
        sink = kernel == net::Kernel::avx512 ? run_avx512() : kernel == net::Kernel::avx2 ? run_avx2() : run_scalar();
    });
    (void)sink;
    return static_cast<double>(passes * chains * lanes) / best.cpu_seconds;
}

}  // namespace lathe::bench
