#pragma once
// An audio run: an input stream and an output stream joined by a ring of one
// second of stereo input, the repair engine working in the input callback
// and the rate matching in the output callback. `audio::start` opens a run
// by device names and says in words why it cannot; releasing the `Session`
// ends it, the input stream first. Runs on the window's thread (or the
// check's main thread) and blocks while the devices open.
#include <cstdint>
#include <memory>
#include <string>

#include "lathe/app/device_layer.h"
#include "lathe/app/devices.h"
#include "lathe/app/input_side.h"
#include "lathe/app/output_side.h"
#include "lathe/app/shared.h"
#include "lathe/expected.h"
#include "lathe/model.h"

namespace lathe::app {

struct SessionConfig {
    std::string input;
    std::string output;
    audio::Route in_route;
    audio::Route out_route;
    std::uint32_t rate = 0;  // input rate in Hz

    bool operator==(const SessionConfig&) const = default;
};

struct Session {
    Session() = default;
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    // The input stream stops first, so the output plays out what it has.
    ~Session() {
        input_stream.reset();
        output_stream.reset();
    }

    std::unique_ptr<device::Stream> input_stream;
    std::unique_ptr<device::Stream> output_stream;
    std::uint32_t in_rate = 0;
    std::uint32_t out_rate = 0;
    std::uint16_t in_channels = 0;
    std::uint16_t out_channels = 0;
    bool locked = false;  // one device at one rate: the output plays the engine's samples unaltered
};

namespace audio {

// Builds, but does not start, the stream that carries a side's callback for
// the negotiated sample format, with `error_cb` as its error callback. A
// format other than 16-bit, 32-bit integer or float is refused.
Expected<std::unique_ptr<device::Stream>, device::DeviceError> build_input(const device::Device& device,
                                                                           const NativeConfig& format,
                                                                           InputSide side,
                                                                           std::shared_ptr<Shared> shared);
Expected<std::unique_ptr<device::Stream>, device::DeviceError> build_output(const device::Device& device,
                                                                            const NativeConfig& format,
                                                                            OutputSide side,
                                                                            std::shared_ptr<Shared> shared);

// Resets the run's values in `shared`, then opens and starts both streams;
// on failure nothing stays open and the message says why.
Expected<Session, std::string> start(device::Layer& layer, const SessionConfig& config, const Model& model,
                                     std::shared_ptr<Shared> shared);

}  // namespace audio
}  // namespace lathe::app
