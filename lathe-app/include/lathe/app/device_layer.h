#pragma once
// The audio device layer the application talks to: devices with their
// supported configuration ranges, defaults and streams that call back with
// interleaved sample blocks. `rtaudio_layer.h` implements it over RtAudio;
// tests put a fake in its place that plays the devices' part.
//
// A `Device` is one device as one listing saw it; every listing asks the
// system afresh. Releasing a `Stream` stops it: once its destructor returns
// no callback of it runs any more, and its handler has been released.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/expected.h"

namespace lathe::app::device {

// The sample formats the layer tells apart; the application streams only
// I16, I32 and F32.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "i16", "f32", ...
std::string_view format_name(SampleFormat format) noexcept;

enum class Direction : std::uint8_t { Input, Output };

// One supported configuration: a channel count at any rate from `min_rate`
// to `max_rate` (both inclusive) in one sample format.
struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const ConfigRange&) const = default;
};

// Buffer size that lets the layer choose (under JACK, the server's period).
inline constexpr std::uint32_t default_buffer_frames = 0;

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t buffer_frames = default_buffer_frames;

    bool operator==(const StreamConfig&) const = default;
};

// What went wrong in the layer; `detail` carries the backend's own words.
enum class Fault : std::uint8_t { DeviceGone, Unsupported, InvalidArgument, TooManyStreams, Backend };

struct DeviceError {
    Fault fault = Fault::Backend;
    std::string detail;
};

// The operation an error arose in: the same fault reads differently in each.
enum class Operation : std::uint8_t { Query, Build, Play, Running };

// The words people see for an error.
std::string error_text(Operation operation, const DeviceError& error);

// What a stream calls. `on_data` runs on the device's thread, never twice
// at once: `samples` holds `count` interleaved samples of the stream's
// format, read from an input or to be filled for an output. `on_error` may
// run on any of the layer's threads.
class StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual void on_data(void* samples, std::size_t count) noexcept = 0;
    virtual void on_error(const DeviceError& error) noexcept = 0;
};

using ErrorCallback = std::function<void(const DeviceError&)>;

// A handler over two callables: `on_data` takes the block as a span of
// `Sample`, `on_error` each stream error.
template <class Sample, class OnData>
std::unique_ptr<StreamHandler> make_handler(OnData on_data, ErrorCallback on_error) {
    class Handler final : public StreamHandler {
    public:
        Handler(OnData data, ErrorCallback error) : data_(std::move(data)), error_(std::move(error)) {}
        void on_data(void* samples, std::size_t count) noexcept override {
            data_(std::span<Sample>(static_cast<Sample*>(samples), count));
        }
        void on_error(const DeviceError& error) noexcept override { error_(error); }

    private:
        OnData data_;
        ErrorCallback error_;
    };
    return std::make_unique<Handler>(std::move(on_data), std::move(on_error));
}

class Stream {
public:
    virtual ~Stream() = default;
    virtual Expected<void, DeviceError> play() = 0;
};

class Device {
public:
    virtual ~Device() = default;

    virtual Expected<std::string, DeviceError> name() const = 0;
    virtual Expected<std::vector<ConfigRange>, DeviceError> ranges(Direction direction) const = 0;
    // The rate of the device's default configuration, when it has one.
    virtual std::optional<std::uint32_t> default_rate(Direction direction) const = 0;
    // Whether the system names this device its default for the direction.
    virtual bool is_default(Direction direction) const = 0;

    // Builds a stream that is not yet playing. On failure the handler has
    // been released.
    virtual Expected<std::unique_ptr<Stream>, DeviceError> build_stream(
        Direction direction, const StreamConfig& config, SampleFormat format,
        std::unique_ptr<StreamHandler> handler) const = 0;
};

using DeviceHandle = std::shared_ptr<const Device>;

class Layer {
public:
    virtual ~Layer() = default;
    // Every device of the system, in the layer's order.
    virtual Expected<std::vector<DeviceHandle>, DeviceError> devices() = 0;
};

}  // namespace lathe::app::device
