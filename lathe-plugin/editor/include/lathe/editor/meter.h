#pragma once
// Clicks per minute from the audio side's running counters, measured in audio
// samples rather than wall-clock time, so a stopped stream freezes it.
//
// Snapshots of (position, repaired-region count) at least a quarter second of
// audio apart span the last ten seconds plus the newest one older than that;
// once per second of audio a clicks-per-minute value joins a sixty-value
// history for the chart. Both live in fixed rings that drop their oldest
// entry when full: an update never allocates.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lathe/ring.h"

namespace lathe::editor {

struct Snapshot {
    std::uint64_t pos = 0;    // samples processed
    std::uint64_t count = 0;  // repaired regions
};

class Meter {
public:
    // At a usual rate the window holds about 42 snapshots; 81 is the most any
    // rate below 8 Hz (spacing of one sample, window of 79) can need.
    static constexpr std::size_t kSnapshots = 128;
    static constexpr std::size_t kHistory = 60;

    // Feeds one frame's counters; `rate` in Hz. A rate that is not a positive
    // finite number (no audio yet) changes nothing.
    void update(std::uint64_t pos, std::uint64_t count, double rate) noexcept;

    // Clicks per minute over the snapshots, or none while they cover less
    // than one second of audio at `rate`. The history values follow the same rule.
    std::optional<double> current(double rate) const noexcept;

    const Ring<Snapshot, kSnapshots>& samples() const noexcept { return samples_; }
    const Ring<double, kHistory>& rates() const noexcept { return rates_; }
    std::uint64_t next_at() const noexcept { return next_at_; }
    std::uint64_t last_pos() const noexcept { return last_pos_; }

private:
    Ring<Snapshot, kSnapshots> samples_;
    Ring<double, kHistory> rates_;
    std::uint64_t next_at_ = 0;
    std::uint64_t last_pos_ = 0;
};

// True for a sample rate the faceplate can measure with: positive and finite.
bool usable_rate(double rate) noexcept;

}  // namespace lathe::editor
