/*
 * Makes the calling thread's SSE arithmetic flush denormal results to zero while a
 * ScopedFlushToZero lives, then restores the whole saved register.
 */
#include "lathe/plugin/flush_to_zero.h"

#include <xmmintrin.h>

namespace lathe::plugin {

std::uint32_t read_mxcsr() noexcept { return _mm_getcsr(); }

void write_mxcsr(std::uint32_t value) noexcept { _mm_setcsr(value); }

ScopedFlushToZero::ScopedFlushToZero() noexcept : saved_(read_mxcsr()) {
    write_mxcsr((saved_ | mxcsr_flush_to_zero_bit) & ~mxcsr_denormals_are_zero_bit);
}

ScopedFlushToZero::~ScopedFlushToZero() { write_mxcsr(saved_); }

}  // namespace lathe::plugin
