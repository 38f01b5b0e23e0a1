#include "features_asinh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lathe {
namespace {

// asinh(x) = x + x t q(t) with t = x^2: q's coefficients, lowest power first,
// a Chebyshev fit over t in [0, 0.25] whose error is below 3e-18 of q.
constexpr std::array<double, 12> q_coefficients = {
    -0.16666666666666666,  0.0749999999999864,    -0.044642857140252436, 0.030381944248546365,
    -0.022372151449922602, 0.01735258771519257,   -0.013962235682232349, 0.011526210169675569,
    -0.009591452221673173, 0.007622309427481728,  -0.004992717198142511, 0.0018854117655039003};

// The polynomial's rounding errors come to a few units in the last place of
// a double, as do the library's; both lie far inside this share of |asinh x|.
constexpr double settle_margin = 0x1p-40;

struct Polynomial {
    float value;
    bool settled;  // whether value is certainly the library's float
};

// q(t) by Horner's rule, highest power first, unrolled at compile time so
// that the vectorizer sees straight-line arithmetic.
template <std::size_t... K>
[[gnu::always_inline]] inline double horner(double t, std::index_sequence<K...>) noexcept {
    double q = q_coefficients.back();
    ((q = q * t + q_coefficients[q_coefficients.size() - 2 - K]), ...);
    return q;
}

inline Polynomial polynomial(double x) noexcept {
    const double t = x * x;
    const double q = horner(t, std::make_index_sequence<q_coefficients.size() - 1>{});
    // asinh keeps the sign of zero, which x's own sign restores.
    const double y = std::copysign(x + x * (t * q), x);
    const double margin = std::fabs(y) * settle_margin;
    // Rounding to float is monotonic: when both ends of the margin round to
    // one float, so does every value between them, the library's among them.
    // NaN and infinities fail the range test.
    // (Both tests are taken, without a branch, so that the loop vectorizes.)
    const bool settled = (std::fabs(x) <= asinh_polynomial_limit) &
                         (static_cast<float>(y - margin) == static_cast<float>(y + margin));
    return {static_cast<float>(y), settled};
}

constexpr std::size_t chunk = 512;

// Up to `chunk` values: the polynomial runs over them in vectors, noting which
// it could not settle; the library then takes those alone. Inlined into each
// version below and vectorized there for its instruction set; the build
// contracts no multiply and add, so every version computes the same bits.
[[gnu::always_inline]] inline void asinh_chunk(const double* x, float* out, std::size_t n) noexcept {
    unsigned char unsettled[chunk];
    unsigned any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Polynomial p = polynomial(x[i]);
        out[i] = p.value;
        unsettled[i] = static_cast<unsigned char>(!p.settled);
        any |= unsettled[i];
    }
    if (any == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        if (unsettled[i] != 0) out[i] = static_cast<float>(std::asinh(x[i]));
    }
}

void chunk_baseline(const double* x, float* out, std::size_t n) noexcept { asinh_chunk(x, out, n); }
[[gnu::target("avx2")]] void chunk_avx2(const double* x, float* out, std::size_t n) noexcept {
    asinh_chunk(x, out, n);
}
[[gnu::target("avx512f")]] void chunk_avx512(const double* x, float* out, std::size_t n) noexcept {
    asinh_chunk(x, out, n);
}

template <void (*Chunk)(const double*, float*, std::size_t) noexcept>
void in_chunks(const double* x, float* out, std::size_t count) noexcept {
    for (std::size_t start = 0; start < count; start += chunk) {
        Chunk(x + start, out + start, std::min(chunk, count - start));
    }
}

constexpr std::array<AsinhKernel, 3> kernels = {AsinhKernel{"avx512", &in_chunks<&chunk_avx512>},
                                                AsinhKernel{"avx2", &in_chunks<&chunk_avx2>},
                                                AsinhKernel{"scalar", &in_chunks<&chunk_baseline>}};

}  // namespace

std::span<const AsinhKernel> asinh_to_float_kernels() noexcept {
    __builtin_cpu_init();
    std::size_t first = kernels.size() - 1;
    if (__builtin_cpu_supports("avx2")) first = 1;
    if (__builtin_cpu_supports("avx512f")) first = 0;
    return std::span(kernels).subspan(first);
}

}  // namespace lathe
