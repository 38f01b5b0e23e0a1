/*
 * Polls device listings on a thread of its own and calls a watch's on_gone once when its named
 * device is missing. The public methods change the state under mutex_ and wake the thread where
 * needed; run sleeps while there are no watches, then lists each group with an unreported watch
 * after a period or a poke. A listing that fails reports nothing as gone.
 */
#include "lathe/app/device_watcher.h"

namespace lathe::app {

DeviceWatcher::DeviceWatcher(Listing listing, std::chrono::milliseconds period)
    : listing_(std::move(listing)), period_(period), thread_([this] { run(); }) {}

DeviceWatcher::~DeviceWatcher() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

DeviceWatcher::Id DeviceWatcher::watch(int group, std::string name, device::Direction direction,
                                       std::function<void()> on_gone) {
    Id id;
    {
        const std::lock_guard lock(mutex_);
        id = next_id_++;
        watches_.emplace(id, Watch{group, std::move(name), direction, std::move(on_gone), round_});
    }
    wake_.notify_all();
    return id;
}

// on_gone runs under the same mutex, so once this returns the callback is not running and will not
// start. For the same reason on_gone must not call back into the watcher.
void DeviceWatcher::unwatch(Id id) {
    const std::lock_guard lock(mutex_);
    watches_.erase(id);
}

void DeviceWatcher::poke() {
    {
        const std::lock_guard lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

void DeviceWatcher::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !watches_.empty(); });
        wake_.wait_for(lock, period_, [this] { return stop_ || poked_; });
        if (stop_) return;
        poked_ = false;

        std::set<int> groups;
        for (const auto& [id, w] : watches_) {
            if (!w.reported) groups.insert(w.group);
        }
        for (const int group : groups) {
            const std::uint64_t round = ++round_;
            lock.unlock();
            const std::optional<Present> present = listing_(group);
            lock.lock();
            if (!present) continue;
            // Watches may have come and gone while the listing ran.
            for (auto& [id, w] : watches_) {
                // A watch added while the listing for round 5 runs carries since_round 5 and is
                // skipped, as that listing may predate its device; a later round of its group
                // covers it.
                if (w.reported || w.group != group || w.since_round >= round) continue;
                const auto& names = w.direction == device::Direction::Input ? present->inputs : present->outputs;
                if (names.contains(w.name)) continue;
                w.reported = true;
                w.on_gone();
            }
        }
    }
}

}  // namespace lathe::app
