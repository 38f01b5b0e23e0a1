#pragma once
// The inverse hyperbolic sine rounded to float, bit for bit what
// static_cast<float>(std::asinh(x)) gives, for a fraction of its cost. The
// features end as floats, the network's inputs, so a double result only has
// to land on the right float: a short polynomial lands there unless its value
// lies so close to the midpoint between two floats that its own error and the
// library's could fall on either side, and then the library decides.
#include <cstddef>
#include <span>

namespace lathe {

// Largest |x| the polynomial covers; beyond it the library answers.
inline constexpr double asinh_polynomial_limit = 0.5;

// out[i] for x[i], i < count.
using AsinhToFloat = void (*)(const double* x, float* out, std::size_t count) noexcept;

// One version of it: the polynomial runs over the array in the vectors of one
// instruction set; every version gives the same bits.
struct AsinhKernel {
    const char* name;
    AsinhToFloat run;
};

// The versions this processor runs, the widest first.
std::span<const AsinhKernel> asinh_to_float_kernels() noexcept;

}  // namespace lathe
