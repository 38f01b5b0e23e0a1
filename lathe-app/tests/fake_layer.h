#pragma once
// A device layer that plays the devices' part in tests: devices are plain
// descriptions, building and playing may be told to fail, and every build,
// play and release is logged in order. The test drives a stream's callbacks
// itself, standing in for the device's thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lathe/app/device_layer.h"

namespace lathe::app::test {

struct FakeDevice {
    std::string name;
    std::vector<device::ConfigRange> inputs;
    std::vector<device::ConfigRange> outputs;
    std::optional<std::uint32_t> default_rate;
    bool default_input = false;
    bool default_output = false;
    bool name_fails = false;
    std::optional<device::DeviceError> query_error;  // reading either direction's ranges
    std::optional<device::DeviceError> build_error;
    std::optional<device::DeviceError> play_error;
    // Runs once a stream of the device plays, as the device's thread would
    // call back right away.
    std::function<void(device::StreamHandler&)> on_play;
};

// A device with one float range at 48 kHz per direction it offers.
FakeDevice stereo_device(std::string name, std::uint16_t in_channels = 2, std::uint16_t out_channels = 2);

// One stream the layer built, as the test sees it.
struct FakeStream {
    std::string device;
    device::Direction direction;
    device::StreamConfig config;
    device::SampleFormat format;
    device::StreamHandler* handler;  // null once released
    bool playing = false;

    // Delivers one block of samples, as the device's thread would.
    template <class Sample>
    void deliver(std::vector<Sample>& block) {
        if (handler) handler->on_data(block.data(), block.size());
    }
};

class FakeLayer final : public device::Layer {
public:
    Expected<std::vector<device::DeviceHandle>, device::DeviceError> devices() override;

    std::vector<FakeDevice> system;
    std::optional<device::DeviceError> list_error;
    // "build input NAME", "play input NAME", "release input NAME", ...
    std::vector<std::string> log;
    std::vector<std::shared_ptr<FakeStream>> streams;

    // Streams not yet released.
    std::size_t open_streams() const;
    std::shared_ptr<FakeStream> stream(device::Direction direction) const;
};

}  // namespace lathe::app::test
