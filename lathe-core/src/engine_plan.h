#pragma once
// The engine's fixed settings and the size plan that construction derives
// from the model, the protection level and the rate.
#include <cstddef>
#include <cstdint>

#include "lathe/lsar.h"
#include "lathe/model.h"
#include "lathe/protect.h"

namespace lathe::engine {

// Fixed part of the latency per unit of decimation, independent of the model.
inline constexpr std::uint64_t base_latency_samples = 1536;
// Extra latency per unit of decimation that the protector needs on top of
// its look-ahead, for its events to settle.
inline constexpr std::uint64_t protector_settle_samples = 2048;
// Order of the autoregressive repair model; windows that start closer than
// this to the stream start are never repaired.
inline constexpr std::uint64_t ar_order = 32;
// Repair contexts and the longest multi-region window, per unit of
// decimation, in input samples: about 21 ms, 11 ms and 10 ms at 48 kHz.
inline constexpr std::uint64_t left_context_samples = 1024;
inline constexpr std::uint64_t right_context_samples = 512;
inline constexpr std::uint64_t max_window_samples = 480;
// Half the decimating filter's length, and so its delay, per unit of decimation.
inline constexpr std::uint64_t decimator_half_taps = 32;
// Closed repair windows that may wait for their right context, per channel.
inline constexpr std::size_t queue_capacity = 64;

// Protector settings for a protection level: level 1 looks 1 s ahead, any
// higher level 2 s.
ProtectConfig protect_config(std::uint8_t level) noexcept;

// Everything construction derives from the model, the level and the rate.
struct Plan {
    std::uint64_t factor;          // m
    double rate_hz;                // working rate: the rate, or 48 kHz if invalid
    std::uint64_t latency;         // L, input samples
    std::uint64_t ring_capacity;   // N, a power of two
    std::uint64_t window_capacity; // W, longest window copy with its contexts
    std::uint64_t contrast_capacity; // K, raw samples around a candidate region
    std::uint64_t max_span;        // longest window the solver accepts
    LsarConfig lsar;               // repair settings
};

// Sizes that would not fit 64 bits saturate instead of wrapping.
Plan plan(const PostConfig& post, std::uint8_t protection, float rate) noexcept;

// The bytes a plan allocates for its rings, window and contrast copies and the
// solver's storage (saturating), which is nearly all an engine takes.
std::uint64_t plan_bytes(const Plan& plan) noexcept;

// The most one engine may plan for. The largest engine the system builds for
// its own model, extended protection at 768 kHz (the highest rate audio
// interfaces offer), plans about 520 MB, nearly all of it the solver's band
// matrix for a window as long as the 1.6 s latency; and a plug-in holds three
// engines. 1 GiB leaves a model room for regions and contexts many times the
// embedded 480 and 150 samples, while a plan beyond it can only come from a
// broken model (or an absurd rate), and building the engine stops the program.
inline constexpr std::uint64_t max_plan_bytes = std::uint64_t{1} << 30;

// The plan, checked before anything is allocated: one beyond max_plan_bytes
// stops the program with the model's sizes instead of wrapping or throwing
// into a host.
Plan checked_plan(const PostConfig& post, std::uint8_t protection, float rate);

}  // namespace lathe::engine
