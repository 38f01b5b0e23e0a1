/*
 * Describes a layer's devices, finds them again by name and picks the format to open one with.
 * scan builds the lists for both directions, listed looks a chosen name up in them, find fetches
 * the device handle for a name, and native_config settles channels and format for a rate. The name
 * is the only key, so of two devices with the same name and direction the first is taken. Devices
 * whose name or ranges cannot be read are left out of the lists without an error.
 */
#include "lathe/app/devices.h"

#include <algorithm>

namespace lathe::app::audio {
namespace {

using device::Direction;
using device::SampleFormat;

// Whether a device offers the direction at all (a failed query counts as no).
bool offers(const device::Device& device, Direction direction) {
    const auto ranges = device.ranges(direction);
    return ranges && !ranges->empty();
}

bool streamable(SampleFormat format) noexcept {
    return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::F32;
}

std::vector<DeviceInfo> describe_all(device::Layer& layer, Direction direction) {
    std::vector<DeviceInfo> infos;
    auto devices = layer.devices();
    if (!devices) return infos;
    for (const device::DeviceHandle& device : *devices) {
        if (!offers(*device, direction)) continue;
        if (auto info = describe(*device, direction)) infos.push_back(std::move(*info));
    }
    return infos;
}

}  // namespace

std::optional<DeviceInfo> describe(const device::Device& device, Direction direction) {
    auto name = device.name();
    if (!name) return std::nullopt;
    const auto ranges = device.ranges(direction);
    if (!ranges) return std::nullopt;

    DeviceInfo info;
    info.name = std::move(*name);
    // The widest range sets the count: ranges of 2 and 8 channels give 8, even if the 8-channel
    // range covers fewer rates.
    for (const device::ConfigRange& range : *ranges) info.channels = std::max(info.channels, range.channels);
    if (info.channels == 0) return std::nullopt;
    for (const std::uint32_t rate : standard_rates) {
        const bool held = std::any_of(ranges->begin(), ranges->end(), [rate](const device::ConfigRange& r) {
            return r.min_rate <= rate && rate <= r.max_rate;
        });
        if (held) info.rates.push_back(rate);
    }
    // The device's own default comes first and need not be among the rates collected above.
    // Without one, the first standard rate it holds is used, and fallback_rate if it holds none.
    info.rate = device.default_rate(direction).value_or(info.rates.empty() ? fallback_rate : info.rates.front());
    return info;
}

bool DeviceInfo::offers_rate(std::uint32_t rate_hz) const noexcept {
    return std::find(rates.begin(), rates.end(), rate_hz) != rates.end();
}

// The result points into the vector, so it is good only until the vector changes.
const DeviceInfo* listed(const std::vector<DeviceInfo>& devices, std::optional<std::string_view> name) {
    if (!name) return nullptr;
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.name == *name; });
    return found == devices.end() ? nullptr : &*found;
}

DeviceLists scan(device::Layer& layer) {
    DeviceLists lists;
    lists.inputs = describe_all(layer, Direction::Input);
    lists.outputs = describe_all(layer, Direction::Output);
    return lists;
}

device::DeviceHandle find(device::Layer& layer, Direction direction, std::string_view name) {
    auto devices = layer.devices();
    if (!devices) return nullptr;
    for (device::DeviceHandle& device : *devices) {
        if (!offers(*device, direction)) continue;
        const auto device_name = device->name();
        // The handle is moved out of the local list, so the caller's device outlives that list.
        if (device_name && *device_name == name) return std::move(device);
    }
    return nullptr;
}

DefaultNames default_names(device::Layer& layer) {
    DefaultNames names;
    auto devices = layer.devices();
    if (!devices) return names;
    const auto first_default = [&](Direction direction) -> std::optional<std::string> {
        for (const device::DeviceHandle& device : *devices) {
            if (!device->is_default(direction)) continue;
            auto name = device->name();
            if (name) return std::move(*name);
            // The first device flagged as default decides. If its name cannot be read, the
            // direction has no default, and later devices are not tried.
            return std::nullopt;
        }
        return std::nullopt;
    };
    names.input = first_default(Direction::Input);
    names.output = first_default(Direction::Output);
    return names;
}

Expected<NativeConfig, std::string> native_config(const device::Device& device, Direction direction,
                                                  std::uint32_t rate) {
    const auto ranges = device.ranges(direction);
    if (!ranges) return unexpected(device::error_text(device::Operation::Query, ranges.error()));

    const device::ConfigRange* chosen = nullptr;
    for (const device::ConfigRange& candidate : *ranges) {
        if (candidate.min_rate > rate || rate > candidate.max_rate || !streamable(candidate.format)) continue;
        // Channels count before format: an 8-channel I16 range replaces a 2-channel F32 one. At
        // equal channels F32 is kept against integers, and otherwise the later range wins, so I16,
        // F32, I32 with 2 channels each end at F32.
        const bool fewer = chosen && candidate.channels < chosen->channels;
        const bool loses_float = chosen && candidate.channels == chosen->channels &&
                                 chosen->format == SampleFormat::F32 && candidate.format != SampleFormat::F32;
        if (!fewer && !loses_float) chosen = &candidate;
    }
    if (!chosen) return unexpected("no usable format at " + std::to_string(rate) + " Hz");
    return NativeConfig{{chosen->channels, rate, device::default_buffer_frames}, chosen->format};
}

}  // namespace lathe::app::audio
