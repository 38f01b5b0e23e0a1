/*
 * Holds the state that the audio callbacks and the interface both touch: atomic counters read and
 * reset without a lock, and one error message behind a mutex. A run begins with a reset, after
 * which the first stream error is kept until the next reset.
 */
#include "lathe/app/shared.h"

#include <utility>

namespace lathe::app {

Shared::Shared(std::uint8_t protection_level, std::uint8_t monitor_mode, float sensitivity_percent) noexcept
    : sensitivity(sensitivity_percent), protection(protection_level), monitor(monitor_mode) {}

void Shared::reset_run() noexcept {
    for (auto* counter : {&in_callbacks, &out_callbacks, &underruns, &overflows, &resyncs}) {
        counter->store(0, std::memory_order_relaxed);
    }
    max_in_block.store(0, std::memory_order_relaxed);
    in_peak_bits.store(0, std::memory_order_relaxed);
    clock_trim_ppm.store(0.0f, std::memory_order_relaxed);
    stats->regions.store(0, std::memory_order_relaxed);
    stats->repaired.store(0, std::memory_order_relaxed);
    stats->processed.store(0, std::memory_order_relaxed);
    stats->latency.store(0, std::memory_order_relaxed);
    stats->set_sample_rate(0.0f);
    const std::lock_guard lock(error_mutex_);
    error_.reset();
}

void Shared::store_first_error(std::string message) {
    const std::lock_guard lock(error_mutex_);
    // Later errors are dropped, since they often only follow from the first.
    if (!error_) error_ = std::move(message);
}

std::optional<std::string> Shared::error() const {
    const std::lock_guard lock(error_mutex_);
    return error_;
}

namespace audio {

// The label is copied into a string because the callback can outlive the view it was given; the
// shared pointer likewise keeps the state alive.
device::ErrorCallback error_cb(std::shared_ptr<Shared> shared, std::string_view label) {
    return [shared = std::move(shared), label = std::string(label)](const device::DeviceError& error) {
        shared->store_first_error(label + ": " + device::error_text(device::Operation::Running, error));
    };
}

}  // namespace audio
}  // namespace lathe::app
