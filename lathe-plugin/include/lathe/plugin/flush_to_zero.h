#pragma once
// Denormal results cost the engine's recursive filters tens of times their
// normal price as a signal decays into silence; audio work therefore runs with
// the SSE flush-to-zero bit set. Denormal inputs are still read as they are
// (denormals-are-zero stays off), so untouched samples pass through bit for bit.
#include <cstdint>

namespace lathe::plugin {

inline constexpr std::uint32_t mxcsr_flush_to_zero_bit = 1u << 15;
inline constexpr std::uint32_t mxcsr_denormals_are_zero_bit = 1u << 6;

std::uint32_t read_mxcsr() noexcept;
void write_mxcsr(std::uint32_t value) noexcept;

// Sets flush-to-zero on and denormals-are-zero off for its scope and restores
// the caller's mode afterwards.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() noexcept;
    ~ScopedFlushToZero();
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    std::uint32_t saved_;
};

}  // namespace lathe::plugin
