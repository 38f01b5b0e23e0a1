#pragma once
// The record the window (or the command line's check), the input callback
// and the output callback share. Every field but `stats` and `error` is an
// independent relaxed atomic: a reader may see values from slightly
// different moments, and nothing relies on them agreeing. `error` holds the
// first stream error of a run; its lock is taken only to clear, store or copy
// the text, never on the audio data path.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lathe/app/device_layer.h"
#include "lathe/plugin/ui_stats.h"

namespace lathe::app {

// Raises an atomic maximum to `value` by a compare-and-swap loop.
inline void raise_atomic(std::atomic<std::uint32_t>& cell, std::uint32_t value) noexcept {
    std::uint32_t stored = cell.load(std::memory_order_relaxed);
    while (stored < value && !cell.compare_exchange_weak(stored, value, std::memory_order_relaxed)) {
    }
}

// Raises a float held as its bit pattern to `value`, a non-negative float:
// the integer order of such patterns is their numeric order.
inline void raise_float_bits(std::atomic<std::uint32_t>& cell, float value) noexcept {
    raise_atomic(cell, std::bit_cast<std::uint32_t>(value));
}

struct Shared {
    Shared(std::uint8_t protection, std::uint8_t monitor, float sensitivity) noexcept;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Values of a run, zeroed by every start.
    const std::shared_ptr<plugin::UiStats> stats = std::make_shared<plugin::UiStats>();
    std::atomic<std::uint64_t> in_callbacks{0};
    std::atomic<std::uint64_t> out_callbacks{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> overflows{0};
    std::atomic<std::uint64_t> resyncs{0};
    std::atomic<std::uint32_t> max_in_block{0};
    std::atomic<std::uint32_t> in_peak_bits{0};  // largest |input sample| as a float pattern
    std::atomic<float> clock_trim_ppm{0.0f};

    // The window's live settings, kept across runs.
    std::atomic<float> sensitivity;
    std::atomic<std::uint8_t> protection;  // 0 off, 1 standard, 2 or more extended
    std::atomic<std::uint8_t> monitor;     // 1: the removed clicks only
    std::atomic<std::uint8_t> bypass{0};   // non-zero: bypass

    // Zeroes the values of a run and clears the stored error.
    void reset_run() noexcept;

    float in_peak() const noexcept { return std::bit_cast<float>(in_peak_bits.load(std::memory_order_relaxed)); }
    // Takes the input peak, leaving 0, so that no raise in between is lost.
    float take_in_peak() noexcept {
        return std::bit_cast<float>(in_peak_bits.exchange(0, std::memory_order_relaxed));
    }

    // Keeps `message` unless an error of this run is already stored.
    void store_first_error(std::string message);
    std::optional<std::string> error() const;

private:
    mutable std::mutex error_mutex_;
    std::optional<std::string> error_;
};

namespace audio {

// The error callback of one stream: "{label}: {the layer's text}" into
// `Shared`'s error, the first of a run winning. `label` is "input" or "output".
device::ErrorCallback error_cb(std::shared_ptr<Shared> shared, std::string_view label);

}  // namespace audio
}  // namespace lathe::app
