#pragma once
// Meter values the audio side publishes for the faceplate. Each field is its
// own relaxed atomic: a reader may see values from two different blocks, and
// nothing relies on them agreeing.
#include <atomic>
#include <bit>
#include <cstdint>

namespace lathe::plugin {

struct UiStats {
    std::atomic<std::uint64_t> regions{0};
    std::atomic<std::uint64_t> repaired{0};
    std::atomic<std::uint64_t> processed{0};
    std::atomic<std::uint32_t> latency{0};
    // The rate as its 32-bit pattern; 0.0 until the first block.
    std::atomic<std::uint32_t> sample_rate_bits{0};

    float sample_rate() const noexcept {
        return std::bit_cast<float>(sample_rate_bits.load(std::memory_order_relaxed));
    }
    void set_sample_rate(float rate) noexcept {
        sample_rate_bits.store(std::bit_cast<std::uint32_t>(rate), std::memory_order_relaxed);
    }
};

}  // namespace lathe::plugin
