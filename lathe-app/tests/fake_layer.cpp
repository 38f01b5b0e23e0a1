/*
 * Turns plain device descriptions into working devices and streams whose calls the test can watch
 * and drive. Listing copies each description into a device; building a stream moves the caller's
 * handler into it and leaves a record with the layer, through which the test reaches that handler
 * until the stream is released. Devices and streams write to the layer's log by reference, so the
 * layer must outlive them all.
 */
#include "fake_layer.h"

namespace lathe::app::test {
namespace {

using device::DeviceError;
using device::Direction;

std::string direction_word(Direction direction) { return direction == Direction::Input ? "input" : "output"; }

// Owns the handler, while the record is shared with the layer and so survives the stream. The
// record's plain handler pointer is valid just as long as this object lives.
class Stream final : public device::Stream {
public:
    Stream(FakeLayer& layer, const FakeDevice& spec, std::shared_ptr<FakeStream> record,
           std::unique_ptr<device::StreamHandler> handler)
        : layer_(layer), spec_(spec), record_(std::move(record)), handler_(std::move(handler)) {
        // Taken from the member, since the constructor's parameter is empty after the move.
        record_->handler = handler_.get();
    }
    ~Stream() override {
        layer_.log.push_back("release " + direction_word(record_->direction) + " " + record_->device);
        // Cleared before the members are destroyed, so the record never points at a dead handler
        // and a late deliver does nothing.
        record_->handler = nullptr;
        record_->playing = false;
    }
    Expected<void, DeviceError> play() override {
        // Logged before the error check, so a failed attempt to play shows up too.
        layer_.log.push_back("play " + direction_word(record_->direction) + " " + record_->device);
        if (spec_.play_error) return unexpected(*spec_.play_error);
        record_->playing = true;
        // Runs inside play, on the caller's thread, with the record already marked as playing.
        if (spec_.on_play) spec_.on_play(*handler_);
        return {};
    }

private:
    FakeLayer& layer_;
    FakeDevice spec_;
    std::shared_ptr<FakeStream> record_;
    std::unique_ptr<device::StreamHandler> handler_;
};

class Device final : public device::Device {
public:
    // The description is copied, so later changes to the layer's system reach only devices listed
    // afterwards.
    Device(FakeLayer& layer, FakeDevice spec) : layer_(layer), spec_(std::move(spec)) {}

    Expected<std::string, DeviceError> name() const override {
        if (spec_.name_fails) return unexpected(DeviceError{device::Fault::Backend, "no name"});
        return spec_.name;
    }
    Expected<std::vector<device::ConfigRange>, DeviceError> ranges(Direction direction) const override {
        if (spec_.query_error) return unexpected(*spec_.query_error);
        return direction == Direction::Input ? spec_.inputs : spec_.outputs;
    }
    std::optional<std::uint32_t> default_rate(Direction) const override { return spec_.default_rate; }
    bool is_default(Direction direction) const override {
        return direction == Direction::Input ? spec_.default_input : spec_.default_output;
    }
    Expected<std::unique_ptr<device::Stream>, DeviceError> build_stream(
        Direction direction, const device::StreamConfig& config, device::SampleFormat format,
        std::unique_ptr<device::StreamHandler> handler) const override {
        layer_.log.push_back("build " + direction_word(direction) + " " + spec_.name);
        // A failed build leaves its log line but no record, and the handler is destroyed on
        // return.
        if (spec_.build_error) return unexpected(*spec_.build_error);
        auto record = std::make_shared<FakeStream>(FakeStream{spec_.name, direction, config, format, nullptr});
        // The layer keeps its own share of the record; the other moves into the stream below.
        layer_.streams.push_back(record);
        return std::unique_ptr<device::Stream>(
            std::make_unique<Stream>(layer_, spec_, std::move(record), std::move(handler)));
    }

private:
    FakeLayer& layer_;
    FakeDevice spec_;
};

}  // namespace

FakeDevice stereo_device(std::string name, std::uint16_t in_channels, std::uint16_t out_channels) {
    FakeDevice d;
    d.name = std::move(name);
    // Zero channels leave the direction without ranges, which is how a device comes to offer input
    // or output alone.
    if (in_channels > 0) d.inputs.push_back({in_channels, 48000, 48000, device::SampleFormat::F32});
    if (out_channels > 0) d.outputs.push_back({out_channels, 48000, 48000, device::SampleFormat::F32});
    d.default_rate = 48000;
    return d;
}

Expected<std::vector<device::DeviceHandle>, DeviceError> FakeLayer::devices() {
    if (list_error) return unexpected(*list_error);
    std::vector<device::DeviceHandle> handles;
    for (const FakeDevice& spec : system) handles.push_back(std::make_shared<Device>(*this, spec));
    return handles;
}

std::size_t FakeLayer::open_streams() const {
    std::size_t open = 0;
    // A stream counts from the moment it is built, played or not, until its release clears the
    // handler.
    for (const auto& s : streams) open += s->handler != nullptr;
    return open;
}

std::shared_ptr<FakeStream> FakeLayer::stream(Direction direction) const {
    // Searches from the newest, so after a rebuild the latest stream of the direction is found,
    // even if it has been released. Null means none was built.
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
        if ((*it)->direction == direction) return *it;
    }
    return nullptr;
}

}  // namespace lathe::app::test
