/*
 * Turns a saved choice of devices, rate and channel routes into a running pair of streams. The
 * start goes through lookup, format negotiation, route checks, stream building and playing in that
 * order, and the first step that fails ends it with a message naming the device. A sample ring
 * joins the two directions: its producer end moves into the input side and its consumer end into
 * the output side, so the sides share no other sample path here. Both sides and both error
 * callbacks also hold the same Shared, which carries counters and the first stream error.
 */
#include "lathe/app/session.h"

#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "lathe/app/sample_ring.h"
#include "lathe/plugin/dsp.h"
#include "lathe/plugin/params.h"

namespace lathe::app::audio {
namespace {

using device::DeviceError;
using device::Direction;
using device::SampleFormat;
using StreamResult = Expected<std::unique_ptr<device::Stream>, DeviceError>;

// Wraps a side in the stream handler for the negotiated sample format.
template <class Side>
StreamResult build_side(const device::Device& device, Direction direction, const NativeConfig& format, Side side,
                        std::shared_ptr<Shared> shared) {
    // The captured side is a reference, so the move happens only when one instantiation is called.
    // The switch below calls at most one of them, which keeps the side from being moved out twice.
    const auto handler = [&]<class Sample>() {
        return device::make_handler<Sample>(
            [side = std::move(side)](std::span<Sample> block) mutable noexcept {
                side.template process<Sample>(block);
            },
            error_cb(shared, direction == Direction::Input ? "input" : "output"));
    };
    std::unique_ptr<device::StreamHandler> chosen;
    // The sample type is fixed here, once, so the audio callback runs code made for that type and
    // does not branch on the format for each block. An unlisted format returns before any stream
    // is built.
    switch (format.format) {
        case SampleFormat::I16:
            chosen = handler.template operator()<std::int16_t>();
            break;
        case SampleFormat::I32:
            chosen = handler.template operator()<std::int32_t>();
            break;
        case SampleFormat::F32:
            chosen = handler.template operator()<float>();
            break;
        default:
            return unexpected(DeviceError{device::Fault::Backend,
                                          fmt::format("unsupported sample format {}", device::format_name(format.format))});
    }
    // The format passed here is the one that selected the handler; the two must agree, or the
    // handler would read the blocks as the wrong sample type.
    return device.build_stream(direction, format.config, format.format, std::move(chosen));
}

// A device's stream that could not be built or played, in the layer's words.
std::string stream_failure(const std::string& name, device::Operation operation, const DeviceError& error) {
    return fmt::format("{}: {}", name, device::error_text(operation, error));
}

}  // namespace

StreamResult build_input(const device::Device& device, const NativeConfig& format, InputSide side,
                         std::shared_ptr<Shared> shared) {
    return build_side(device, Direction::Input, format, std::move(side), std::move(shared));
}

StreamResult build_output(const device::Device& device, const NativeConfig& format, OutputSide side,
                          std::shared_ptr<Shared> shared) {
    return build_side(device, Direction::Output, format, std::move(side), std::move(shared));
}

Expected<Session, std::string> start(device::Layer& layer, const SessionConfig& config, const Model& model,
                                     std::shared_ptr<Shared> shared) {
    // Clears the counters and the error of the previous run before anything can fail, so even a
    // start that fails leaves no old stream error behind.
    shared->reset_run();

    const device::DeviceHandle input = find(layer, Direction::Input, config.input);
    if (!input) return unexpected(fmt::format("{} is not connected", config.input));
    const device::DeviceHandle output = find(layer, Direction::Output, config.output);
    if (!output) return unexpected(fmt::format("{} is not connected", config.output));

    const auto in_format = native_config(*input, Direction::Input, config.rate);
    if (!in_format) return unexpected(fmt::format("{}: {}", config.input, in_format.error()));
    const std::uint16_t in_channels = in_format->config.channels;
    // Checked against the negotiated channel count, before any stream exists, because a route kept
    // from another device may name channels this one lacks.
    if (!config.in_route.fits(in_channels)) {
        return unexpected(
            fmt::format("{} has {} input channels; choose another pair", config.input, in_channels));
    }

    const auto out_info = describe(*output, Direction::Output);
    if (!out_info) return unexpected(std::string("output device vanished"));
    // The input must run at the chosen rate, but the output may differ: with 96000 chosen and an
    // output that does not offer it, the output takes its own reported rate, say 48000.
    const std::uint32_t out_rate = out_info->offers_rate(config.rate) ? config.rate : out_info->rate;
    const auto out_format = native_config(*output, Direction::Output, out_rate);
    if (!out_format) return unexpected(fmt::format("{}: {}", config.output, out_format.error()));
    const std::uint16_t out_channels = out_format->config.channels;
    if (!config.out_route.fits(out_channels)) {
        return unexpected(
            fmt::format("{} has {} output channels; choose another pair", config.output, out_channels));
    }
    // Both conditions are needed: one device name for both directions and one rate. Two devices at
    // 48000 are still not locked.
    const bool locked = config.input == config.output && out_rate == config.rate;

    // Sized from the input rate, so 48000 gives 96000. Widening to size_t before the
    // multiplication keeps a large 32-bit rate from wrapping.
    auto [producer, consumer] = SampleRing::create(2 * std::size_t{config.rate});
    InputSide input_side(shared, plugin::build_units(model, static_cast<float>(config.rate)), std::move(producer), in_channels,
                         model.post.threshold, config.in_route);
    OutputSide output_side(shared, std::move(consumer), out_channels, config.rate, out_rate, locked,
                           config.out_route);

    // The session takes each stream as soon as it is built, so an early return below destroys
    // whatever was already opened.
    Session session;
    auto in_stream = build_input(*input, *in_format, std::move(input_side), shared);
    if (!in_stream) return unexpected(stream_failure(config.input, device::Operation::Build, in_stream.error()));
    session.input_stream = std::move(*in_stream);
    auto out_stream = build_output(*output, *out_format, std::move(output_side), shared);
    if (!out_stream) return unexpected(stream_failure(config.output, device::Operation::Build, out_stream.error()));
    session.output_stream = std::move(*out_stream);

    // Both streams are built before either one plays, so a failed output build never leaves the
    // input running.
    if (auto played = session.input_stream->play(); !played) {
        return unexpected(stream_failure(config.input, device::Operation::Play, played.error()));
    }
    if (auto played = session.output_stream->play(); !played) {
        return unexpected(stream_failure(config.output, device::Operation::Play, played.error()));
    }
    session.in_rate = config.rate;
    session.out_rate = out_rate;
    session.in_channels = in_channels;
    session.out_channels = out_channels;
    session.locked = locked;
    return session;
}

}  // namespace lathe::app::audio
