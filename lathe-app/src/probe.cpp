/*
 * Measures one input device for a given time and returns the result as text. The device is looked
 * up by name and opened in its native configuration, but with float samples. The stream's handlers
 * write to cells they share with the waiting caller, which closes the stream before it reads them.
 * A step that fails before the wait ends the probe with its own message, while an error during the
 * run becomes part of the report.
 */
#include "lathe/app/probe.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "lathe/app/cli.h"
#include "lathe/app/devices.h"
#include "lathe/app/shared.h"

namespace lathe::app::audio {
namespace {

// What the stream's threads tell the probe.
struct ProbeCells {
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> frames{0};
    // The peak is a float kept as its bit pattern; zero bits are 0.0f, the lowest a peak can be.
    std::atomic<std::uint32_t> peak_bits{0};
    std::mutex error_mutex;
    std::optional<std::string> last_error;  // the last stream error wins
};

}  // namespace

Expected<std::string, std::string> probe(device::Layer& layer, std::string_view name, float seconds) {
    using device::Direction;
    const device::DeviceHandle device = find(layer, Direction::Input, name);
    if (!device) return unexpected("no input device named " + cli::debug_quoted(name));
    const std::optional<DeviceInfo> info = describe(*device, Direction::Input);
    if (!info) return unexpected(std::string("cannot read the device's formats"));
    const auto native = native_config(*device, Direction::Input, info->rate);
    if (!native) return unexpected(native.error());
    // Names the device's own format for the report and the open error, although the stream below
    // asks for F32.
    const std::string_view format = device::format_name(native->format);

    // Both handlers hold a copy of this pointer, so the cells last as long as either handler does.
    const auto cells = std::make_shared<ProbeCells>();
    const std::size_t channels = native->config.channels;
    auto on_data = [cells, channels](std::span<float> block) noexcept {
        cells->callbacks.fetch_add(1, std::memory_order_relaxed);
        // The block counts samples over all channels: 1024 samples on 2 channels are 512 frames.
        // channels must not be zero.
        cells->frames.fetch_add(block.size() / channels, std::memory_order_relaxed);
        float peak = 0.0f;
        for (const float x : block) peak = std::fmax(peak, std::fabs(x));  // fmax passes over NaN
        // The block's peak is found locally first, so the shared cell is raised once per block
        // rather than once per sample.
        raise_float_bits(cells->peak_bits, peak);
    };
    auto on_error = [cells](const device::DeviceError& error) {
        const std::lock_guard lock(cells->error_mutex);
        cells->last_error = device::error_text(device::Operation::Running, error);
    };
    auto stream = device->build_stream(Direction::Input, native->config, device::SampleFormat::F32,
                                       device::make_handler<float>(std::move(on_data), std::move(on_error)));
    if (!stream) {
        return unexpected(fmt::format("open failed: {} (format {})",
                                      device::error_text(device::Operation::Build, stream.error()), format));
    }
    if (auto played = (*stream)->play(); !played) {
        return unexpected("start failed: " + device::error_text(device::Operation::Play, played.error()));
    }
    // A length that run_time turns down becomes no wait at all.
    std::this_thread::sleep_for(cli::run_time(seconds).value_or(std::chrono::nanoseconds(0)));
    // Reaches the unique_ptr inside the result and destroys the stream. This must come before the
    // reads below, so that the figures are final.
    stream->reset();

    cli::ProbeFigures figures;
    figures.device = std::string(name);
    figures.channels = native->config.channels;
    figures.rate = native->config.rate;
    figures.format = format;
    figures.callbacks = cells->callbacks.load(std::memory_order_relaxed);
    figures.frames = cells->frames.load(std::memory_order_relaxed);
    // The time asked for, not a measured one.
    figures.seconds = seconds;
    figures.peak = std::bit_cast<float>(cells->peak_bits.load(std::memory_order_relaxed));
    {
        const std::lock_guard lock(cells->error_mutex);
        figures.stream_error = cells->last_error;
    }
    return cli::probe_report(figures);
}

}  // namespace lathe::app::audio
