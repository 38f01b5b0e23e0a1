#pragma once
// Notice of a vanished device for layers that give none: JACK, for one,
// leaves a stream whose device client has gone running on silence. While
// anything is watched, a thread of its own lists the devices about once a
// period, and at once when poked (a listing can take a good part of a
// second, so never on a caller's thread), and calls a watch's `on_gone` once
// when its device name is missing from its direction. Watches are grouped by
// the listing that can see them (under RtAudio, by backend).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "lathe/app/device_layer.h"

namespace lathe::app {

class DeviceWatcher {
public:
    // The device names of a listing, by direction.
    struct Present {
        std::set<std::string> inputs;
        std::set<std::string> outputs;
    };
    // Lists the devices of a group; none when the listing itself failed
    // (the round then tells nothing).
    using Listing = std::function<std::optional<Present>(int group)>;
    using Id = std::uint64_t;

    DeviceWatcher(Listing listing, std::chrono::milliseconds period);
    // Stops and joins the thread; a listing under way finishes first.
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    Id watch(int group, std::string name, device::Direction direction, std::function<void()> on_gone);
    // Once this returns, the watch's `on_gone` is not running and never runs.
    void unwatch(Id id);
    // Lists again without waiting for the period to end (devices changed).
    void poke();

private:
    struct Watch {
        int group;
        std::string name;
        device::Direction direction;
        std::function<void()> on_gone;
        std::uint64_t since_round;  // listings that began earlier may predate the device
        bool reported = false;
    };

    void run();

    Listing listing_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Id, Watch> watches_;
    Id next_id_ = 0;
    std::uint64_t round_ = 0;
    bool poked_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace lathe::app
