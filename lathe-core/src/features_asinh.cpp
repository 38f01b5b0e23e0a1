#include "features_asinh.h"

#include <algorithm>
#include <array>
#include <cmath>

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

inline Polynomial polynomial(double x) noexcept {
    const double t = x * x;
    double q = q_coefficients.back();
#pragma GCC unroll 16
    for (std::size_t k = q_coefficients.size() - 1; k-- > 0;) q = q * t + q_coefficients[k];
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

}  // namespace

// Separate multiplies and adds (the build contracts none), so every clone
// computes the same bits; the build vectorizes this file's loops. The polynomial runs over a chunk in vectors, noting
// which values it could not settle; the library then takes those alone.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void asinh_to_float(const double* x, float* out, std::size_t count) noexcept {
    constexpr std::size_t chunk = 512;
    unsigned char unsettled[chunk];
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = std::min(chunk, count - start);
        unsigned any = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Polynomial p = polynomial(x[start + i]);
            out[start + i] = p.value;
            unsettled[i] = static_cast<unsigned char>(!p.settled);
            any |= unsettled[i];
        }
        if (any == 0) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (unsettled[i] != 0) out[start + i] = static_cast<float>(std::asinh(x[start + i]));
        }
    }
}

}  // namespace lathe
