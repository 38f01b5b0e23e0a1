// The watcher of vanished devices, on a listing of our own: poked, it lists at
// once rather than at the end of its period.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "lathe/app/device_watcher.h"

namespace lathe::app {
namespace {

using namespace std::chrono_literals;

TEST(DeviceWatcher, APokeReportsAGoneDeviceWithoutWaitingForThePeriod) {
    std::atomic<bool> plugged{true};
    DeviceWatcher watcher(
        [&](int) {
            DeviceWatcher::Present present;
            if (plugged) present.inputs.insert("deck");
            return std::optional(present);
        },
        24h);
    std::promise<void> gone;
    const std::future<void> reported = gone.get_future();
    watcher.watch(0, "deck", device::Direction::Input, [&] { gone.set_value(); });
    watcher.poke();
    EXPECT_EQ(reported.wait_for(200ms), std::future_status::timeout) << "reported while plugged";
    plugged = false;
    watcher.poke();
    // set_value a second time would throw: reported once.
    EXPECT_EQ(reported.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace lathe::app
