#pragma once
// Clicks per minute from the audio side's running counters, measured in audio
// samples rather than wall-clock time, so a stopped stream freezes it.
//
// Snapshots of (position, repaired-region count) at least a quarter second of
// audio apart span the last ten seconds plus the newest one older than that;
// once per second of audio a clicks-per-minute value joins a sixty-value
// history for the chart. Both live in fixed rings: an update never allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lathe::editor {

// Fixed-capacity FIFO: pushing onto a full ring drops the oldest entry.
template <typename T, std::size_t Capacity>
class Ring {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }
    // i = 0 is the oldest entry.
    const T& operator[](std::size_t i) const noexcept { return items_[(head_ + i) % Capacity]; }
    const T& front() const noexcept { return (*this)[0]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    void push_back(const T& item) noexcept {
        if (size_ == Capacity) pop_front();
        items_[(head_ + size_) % Capacity] = item;
        ++size_;
    }
    void pop_front() noexcept {
        head_ = (head_ + 1) % Capacity;
        --size_;
    }
    void clear() noexcept { head_ = size_ = 0; }

private:
    std::array<T, Capacity> items_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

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

// Saturating float-to-count conversion: truncates, 0 for negatives and NaN,
// the largest value from 2^64 up.
std::uint64_t saturate(double x) noexcept;

// True for a sample rate the faceplate can measure with: positive and finite.
bool usable_rate(double rate) noexcept;

}  // namespace lathe::editor
