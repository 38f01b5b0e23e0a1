#include "lathe/editor/meter.h"

#include <cmath>

#include "lathe/saturate.h"

namespace lathe::editor {

bool usable_rate(double rate) noexcept { return rate > 0 && std::isfinite(rate); }

void Meter::update(std::uint64_t pos, std::uint64_t count, double rate) noexcept {
    if (!usable_rate(rate)) return;

    if (pos < last_pos_) {
        // The audio side's counters started again from zero. A restart is only
        // seen as a lower position: one that has already run past the old
        // position by the next frame (the editor was closed, or frames are far
        // apart) looks like a long pause and is averaged with the old snapshots.
        samples_.clear();
        rates_.clear();
        next_at_ = 0;
        last_pos_ = pos;
        samples_.push_evicting({pos, count});
    } else {
        last_pos_ = pos;
        std::uint64_t spacing = to_u64_saturating(0.25 * rate);
        if (spacing == 0) spacing = 1;
        if (samples_.empty() || pos >= samples_.back().pos + spacing) {
            // On a full ring (only when the rate rose a lot without a restart)
            // the oldest snapshot goes, which shortens the window a little.
            samples_.push_evicting({pos, count});
        }
    }

    // Keep the newest snapshot that lies a window or more behind `pos`.
    const std::uint64_t window = to_u64_saturating(10 * rate);
    while (samples_.size() > 2 && samples_[1].pos + window <= pos) samples_.pop_front();

    if (pos < next_at_) return;
    if (const auto value = current(rate)) rates_.push_evicting(*value);
    std::uint64_t second = to_u64_saturating(rate);
    if (second == 0) second = 1;  // below 1 Hz a second is still at least one sample
    next_at_ = pos + second;
}

std::optional<double> Meter::current(double rate) const noexcept {
    if (samples_.empty() || !usable_rate(rate)) return std::nullopt;
    const Snapshot& oldest = samples_.front();
    const Snapshot& newest = samples_.back();
    const double span = newest.pos > oldest.pos ? static_cast<double>(newest.pos - oldest.pos) : 0.0;
    const double minutes = span / rate / 60;
    if (!(minutes * 60 >= 1)) return std::nullopt;
    const double clicks = newest.count > oldest.count ? static_cast<double>(newest.count - oldest.count) : 0.0;
    return clicks / minutes;
}

}  // namespace lathe::editor
