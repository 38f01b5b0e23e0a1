#pragma once
// Denormal results cost the engine's recursive filters tens of times their
// normal price as a signal decays into silence; audio work therefore runs with
// the SSE flush-to-zero bit set. Denormal inputs are still read as they are
// (denormals-are-zero stays off), so untouched samples pass through bit for
// bit. Every audio callback (the plug-in's process and reset, the
// application's device callbacks) opens with the guard.
#include <cstdint>

#include <xmmintrin.h>

namespace lathe {

inline constexpr std::uint32_t mxcsr_flush_to_zero_bit = 1u << 15;
inline constexpr std::uint32_t mxcsr_denormals_are_zero_bit = 1u << 6;

inline std::uint32_t read_mxcsr() noexcept { return _mm_getcsr(); }
inline void write_mxcsr(std::uint32_t value) noexcept { _mm_setcsr(value); }

// Sets flush-to-zero on and denormals-are-zero off for its scope and restores
// the caller's mode afterwards.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() noexcept : saved_(read_mxcsr()) {
        write_mxcsr((saved_ | mxcsr_flush_to_zero_bit) & ~mxcsr_denormals_are_zero_bit);
    }
    ~ScopedFlushToZero() { write_mxcsr(saved_); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    std::uint32_t saved_;
};

}  // namespace lathe
