#pragma once
// Devices as the application sees them: one description per device and
// direction, looked up by name (compared byte for byte), and the stream
// format the application asks a device for. Every call asks the layer
// afresh, so a device plugged in or removed shows at the next call.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/app/device_layer.h"
#include "lathe/expected.h"

namespace lathe::app::audio {

// The rates a device description lists, when one of its ranges holds them.
inline constexpr std::array<std::uint32_t, 6> standard_rates{44100, 48000, 88200, 96000, 176400, 192000};
// Default rate of a device that names none and holds no standard rate.
inline constexpr std::uint32_t fallback_rate = 48000;

struct DeviceInfo {
    std::string name;
    std::vector<std::uint32_t> rates;  // the standard rates some range holds, in order
    std::uint32_t rate = 0;            // default rate for the direction
    std::uint16_t channels = 0;        // most channels of any range, never 0

    bool offers_rate(std::uint32_t rate_hz) const noexcept;
    bool operator==(const DeviceInfo&) const = default;
};

// A channel pair, 0-based; equal channels are the mono route.
struct Route {
    std::uint16_t left = 0;
    std::uint16_t right = 1;

    bool mono() const noexcept { return left == right; }
    // Both channels lie below `channels`.
    bool fits(std::uint32_t channels) const noexcept { return left < channels && right < channels; }
    bool operator==(const Route&) const = default;
};

// The stream format negotiated for a device: its buffer size is always the
// layer's default.
struct NativeConfig {
    device::StreamConfig config;
    device::SampleFormat format = device::SampleFormat::F32;

    bool operator==(const NativeConfig&) const = default;
};

struct DeviceLists {
    std::vector<DeviceInfo> inputs;
    std::vector<DeviceInfo> outputs;
};

struct DefaultNames {
    std::optional<std::string> input;
    std::optional<std::string> output;
};

// Every device that offers the direction, described, in the layer's order;
// devices of both directions appear in both lists.
DeviceLists scan(device::Layer& layer);
// The first device of `devices` named `name` exactly, if any.
const DeviceInfo* listed(const std::vector<DeviceInfo>& devices, std::optional<std::string_view> name);
// The first device offering the direction whose name equals `name`.
device::DeviceHandle find(device::Layer& layer, device::Direction direction, std::string_view name);
std::optional<DeviceInfo> describe(const device::Device& device, device::Direction direction);
// The names of the devices the system calls its defaults.
DefaultNames default_names(device::Layer& layer);
// The format to stream at `rate`: the range with most channels among the
// 16-bit, 32-bit integer and float ranges that hold the rate, float
// preferred, the last of equals; or the reason there is none.
Expected<NativeConfig, std::string> native_config(const device::Device& device, device::Direction direction,
                                                  std::uint32_t rate);

}  // namespace lathe::app::audio
