#include "lathe/app/rtaudio_layer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <rtaudio/RtAudio.h>

#include "jack_port_graph.h"
#include "lathe/app/device_watcher.h"

namespace lathe::app::device {
namespace {

// ---------------------------------------------------------------------------
// Error routing. RtAudio's error callback carries no user pointer, so each
// stream borrows one of a fixed set of trampolines, each with its slot.

constexpr std::size_t error_slot_count = 64;

struct ErrorSlot {
    std::mutex mutex;
    bool taken = false;
    StreamHandler* handler = nullptr;
    // Set while a start runs on the caller's thread: its errors are the start's.
    std::optional<DeviceError>* capture = nullptr;
};

std::array<ErrorSlot, error_slot_count> error_slots;

void route_error(std::size_t slot, RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    ErrorSlot& s = error_slots[slot];
    const std::lock_guard lock(s.mutex);
    DeviceError error{Fault::Backend, text};
    if (s.capture) {
        if (!*s.capture) *s.capture = std::move(error);
    } else if (s.handler) {
        s.handler->on_error(error);
    }
}

template <std::size_t Slot>
void error_trampoline(RtAudioError::Type type, const std::string& text) {
    route_error(Slot, type, text);
}

const auto error_trampolines = []<std::size_t... Slot>(std::index_sequence<Slot...>) {
    return std::array<RtAudioErrorCallback, sizeof...(Slot)>{&error_trampoline<Slot>...};
}(std::make_index_sequence<error_slot_count>{});

std::optional<std::size_t> take_error_slot(StreamHandler* handler) {
    for (std::size_t i = 0; i < error_slots.size(); ++i) {
        const std::lock_guard lock(error_slots[i].mutex);
        if (error_slots[i].taken) continue;
        error_slots[i].taken = true;
        error_slots[i].handler = handler;
        return i;
    }
    return std::nullopt;
}

void set_capture(std::size_t slot, std::optional<DeviceError>* capture) {
    const std::lock_guard lock(error_slots[slot].mutex);
    error_slots[slot].capture = capture;
}

void free_error_slot(std::size_t slot) {
    ErrorSlot& s = error_slots[slot];
    const std::lock_guard lock(s.mutex);
    s.taken = false;
    s.handler = nullptr;
    s.capture = nullptr;
}

DeviceError from_exception(const RtAudioError& e) {
    switch (e.getType()) {
        // Streams are only ever asked for with sound parameters, so the one
        // misuse left is a device index whose device went meanwhile.
        case RtAudioError::INVALID_DEVICE:
        case RtAudioError::INVALID_USE:
            return {Fault::DeviceGone, e.getMessage()};
        case RtAudioError::INVALID_PARAMETER:
            return {Fault::InvalidArgument, e.getMessage()};
        default:
            return {Fault::Backend, e.getMessage()};
    }
}

// ---------------------------------------------------------------------------
// Listings

// Held around everything in this process that opens or closes a JACK client
// (the port graph's one opening, and every stream's client), so that none of
// them is being closed while another of ours arrives.
std::mutex client_mutex;

std::unique_ptr<RtAudio> open_rtaudio(RtAudio::Api api) {
    auto rt = std::make_unique<RtAudio>(api);
    rt->showWarnings(false);
    return rt;
}

// Every device RtAudio describes, with its index at the time of listing.
DeviceList describe_devices(RtAudio& rt) {
    DeviceList devices;
    const unsigned count = rt.getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
        try {
            devices.emplace_back(i, rt.getDeviceInfo(i));
        } catch (const RtAudioError&) {
            // The device went between counting and asking: not listed.
        }
    }
    return devices;
}

// One listing of one API.
struct Listing {
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    DeviceList devices;
};

// A listing that holds an undescribed device may have caught it at a bad
// moment: it is taken again, a few times at most; one still torn then is
// what the system offers.
constexpr int listing_attempts = 3;

bool torn(const Listing& listing) {
    return std::any_of(listing.devices.begin(), listing.devices.end(),
                       [](const auto& device) { return !device.second.probed; });
}

Listing take_listing(RtAudio::Api api) {
    Listing listing;
    for (int attempt = 0; attempt < listing_attempts; ++attempt) {
        const auto rt = open_rtaudio(api);
        listing = {rt->getCurrentApi(), describe_devices(*rt)};
        if (!torn(listing)) break;
    }
    return listing;
}

// RtAudio's own choice of backend, JACK through the port graph: JACK while a
// server answers, else the first other API with devices, else the last.
Listing current_listing() {
    JackPortGraph& graph = JackPortGraph::process();
    if (graph.connect()) {
        if (auto jack = graph.list()) return {RtAudio::UNIX_JACK, std::move(jack->devices)};
    }
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::erase(apis, RtAudio::UNIX_JACK);
    Listing listing;
    for (const RtAudio::Api api : apis) {
        listing = take_listing(api);
        if (!listing.devices.empty()) break;
    }
    return listing;
}

std::uint16_t channel_count(const RtAudio::DeviceInfo& info, Direction direction) {
    const unsigned channels = direction == Direction::Input ? info.inputChannels : info.outputChannels;
    return static_cast<std::uint16_t>(std::min<unsigned>(channels, std::numeric_limits<std::uint16_t>::max()));
}

struct FormatBit {
    RtAudioFormat bit;
    SampleFormat format;
};
// RtAudio's packed 24-bit format has no name among the layer's formats.
constexpr std::array<FormatBit, 5> format_bits{{{RTAUDIO_SINT8, SampleFormat::I8},
                                                {RTAUDIO_SINT16, SampleFormat::I16},
                                                {RTAUDIO_SINT32, SampleFormat::I32},
                                                {RTAUDIO_FLOAT32, SampleFormat::F32},
                                                {RTAUDIO_FLOAT64, SampleFormat::F64}}};

std::optional<RtAudioFormat> rtaudio_format(SampleFormat format) {
    for (const FormatBit& f : format_bits) {
        if (f.format == format) return f.bit;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Vanished devices

// The devices of one API now. Under JACK, a port graph without a client has
// lost its server, and every JACK device with it.
std::optional<DeviceList> devices_now(RtAudio::Api api) {
    if (api == RtAudio::UNIX_JACK) {
        auto jack = JackPortGraph::process().list();
        return jack ? std::move(jack->devices) : DeviceList{};
    }
    try {
        const std::lock_guard lock(client_mutex);
        return take_listing(api).devices;
    } catch (const RtAudioError&) {
        return std::nullopt;
    }
}

std::optional<DeviceWatcher::Present> list_names(int api) {
    const std::optional<DeviceList> devices = devices_now(static_cast<RtAudio::Api>(api));
    if (!devices) return std::nullopt;
    DeviceWatcher::Present present;
    for (const auto& [index, info] : *devices) {
        if (!info.probed) continue;
        if (info.inputChannels > 0) present.inputs.insert(info.name);
        if (info.outputChannels > 0) present.outputs.insert(info.name);
    }
    return present;
}

// The layer's one watcher, started with its first stream and shared by the
// layer, its devices and their streams; it idles while nothing plays. A
// change in JACK's graph starts a round at once.
class SharedWatcher {
public:
    ~SharedWatcher() { JackPortGraph::process().on_change({}); }

    DeviceWatcher& get() {
        const std::lock_guard lock(mutex_);
        if (!watcher_) {
            watcher_.emplace(&list_names, std::chrono::seconds(1));
            JackPortGraph::process().on_change([watcher = &*watcher_] { watcher->poke(); });
        }
        return *watcher_;
    }

private:
    std::mutex mutex_;
    std::optional<DeviceWatcher> watcher_;
};

// ---------------------------------------------------------------------------
// Streams

// RtAudio's JACK back-end, save that it counts devices in the port graph:
// RtAudio counts them on opening every stream, and would open and close a
// client of its own to do so.
class GraphCountedJack final : public RtApiJack {
public:
    unsigned int getDeviceCount() override {
        const std::optional<JackListing> listing = JackPortGraph::process().list();
        return listing ? listing->count : 0;
    }
};

// The RtAudio behind one stream.
class StreamAudio final : public RtAudio {
public:
    explicit StreamAudio(Api api) : RtAudio(api) {
        if (api == UNIX_JACK) {
            delete rtapi_;
            rtapi_ = new GraphCountedJack;
        }
        showWarnings(false);
    }
};

const char* client_name(Direction direction) {
    return direction == Direction::Input ? "Lathewell input" : "Lathewell output";
}

class RtStream final : public Stream {
public:
    RtStream(std::unique_ptr<StreamHandler> handler, std::size_t error_slot, std::uint16_t channels,
             std::shared_ptr<SharedWatcher> watcher, RtAudio::Api api, std::string device, Direction direction)
        : handler_(std::move(handler)),
          error_slot_(error_slot),
          channels_(channels),
          watcher_(std::move(watcher)),
          api_(api),
          device_(std::move(device)),
          direction_(direction) {}

    ~RtStream() override {
        if (watch_) watcher_->get().unwatch(*watch_);
        // Closing the stream ends its callbacks.
        {
            const std::lock_guard lock(client_mutex);
            rt_.reset();
        }
        free_error_slot(error_slot_);
    }

    Expected<void, DeviceError> open(unsigned index, const StreamConfig& config, RtAudioFormat format) {
        const std::lock_guard lock(client_mutex);
        try {
            rt_ = std::make_unique<StreamAudio>(api_);
            RtAudio::StreamParameters params;
            params.deviceId = index;
            params.nChannels = config.channels;
            RtAudio::StreamOptions options;
            options.streamName = client_name(direction_);
            unsigned frames = config.buffer_frames;
            const bool input = direction_ == Direction::Input;
            rt_->openStream(input ? nullptr : &params, input ? &params : nullptr, format, config.rate, &frames,
                            &on_data, this, &options, error_trampolines[error_slot_]);
        } catch (const RtAudioError& e) {
            return unexpected(from_exception(e));
        }
        return {};
    }

    Expected<void, DeviceError> play() override {
        std::optional<DeviceError> failure;
        set_capture(error_slot_, &failure);
        try {
            const std::lock_guard lock(client_mutex);
            rt_->startStream();
        } catch (const RtAudioError& e) {
            if (!failure) failure = from_exception(e);
        }
        set_capture(error_slot_, nullptr);
        if (failure) return unexpected(std::move(*failure));
        watch_ = watcher_->get().watch(static_cast<int>(api_), device_, direction_, [handler = handler_.get()] {
            handler->on_error(DeviceError{Fault::DeviceGone, {}});
        });
        return {};
    }

private:
    static int on_data(void* output, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<RtStream*>(user);
        self->handler_->on_data(input ? input : output, std::size_t{frames} * self->channels_);
        return 0;
    }

    std::unique_ptr<StreamHandler> handler_;
    std::size_t error_slot_;
    std::uint16_t channels_;
    std::shared_ptr<SharedWatcher> watcher_;
    RtAudio::Api api_;
    std::string device_;
    Direction direction_;
    std::unique_ptr<StreamAudio> rt_;
    std::optional<DeviceWatcher::Id> watch_;
};

// ---------------------------------------------------------------------------
// Devices

class RtDevice final : public Device {
public:
    RtDevice(RtAudio::Api api, unsigned index, RtAudio::DeviceInfo info, std::shared_ptr<SharedWatcher> watcher)
        : api_(api), index_(index), info_(std::move(info)), watcher_(std::move(watcher)) {}

    Expected<std::string, DeviceError> name() const override {
        if (!info_.probed) return unexpected(DeviceError{Fault::Backend, "the device could not be probed"});
        return info_.name;
    }

    Expected<std::vector<ConfigRange>, DeviceError> ranges(Direction direction) const override {
        if (!info_.probed) return unexpected(DeviceError{Fault::Backend, "the device could not be probed"});
        std::vector<ConfigRange> ranges;
        const std::uint16_t channels = channel_count(info_, direction);
        if (channels == 0) return ranges;
        for (const unsigned rate : info_.sampleRates) {
            for (const FormatBit& f : format_bits) {
                if (info_.nativeFormats & f.bit) ranges.push_back({channels, rate, rate, f.format});
            }
        }
        return ranges;
    }

    std::optional<std::uint32_t> default_rate(Direction) const override {
        if (!info_.probed || info_.preferredSampleRate == 0) return std::nullopt;
        return info_.preferredSampleRate;
    }

    bool is_default(Direction direction) const override {
        return info_.probed && (direction == Direction::Input ? info_.isDefaultInput : info_.isDefaultOutput);
    }

    Expected<std::unique_ptr<Stream>, DeviceError> build_stream(Direction direction, const StreamConfig& config,
                                                                SampleFormat format,
                                                                std::unique_ptr<StreamHandler> handler) const override {
        const std::optional<RtAudioFormat> rt_format = rtaudio_format(format);
        if (!rt_format) return unexpected(DeviceError{Fault::Unsupported, {}});
        const std::optional<unsigned> index = current_index();
        if (!index) return unexpected(DeviceError{Fault::DeviceGone, {}});
        const std::optional<std::size_t> slot = take_error_slot(handler.get());
        if (!slot) return unexpected(DeviceError{Fault::TooManyStreams, {}});
        auto stream = std::make_unique<RtStream>(std::move(handler), *slot, config.channels, watcher_, api_,
                                                 info_.name, direction);
        if (auto opened = stream->open(*index, config, *rt_format); !opened) return unexpected(opened.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

private:
    // RtAudio opens devices by index, and indices shift as devices come and
    // go: under JACK the device's index in the graph now; elsewhere the
    // listed index while it still names this device, else the device's index
    // now.
    std::optional<unsigned> current_index() const {
        if (api_ == RtAudio::UNIX_JACK) {
            const std::optional<JackListing> graph = JackPortGraph::process().list();
            return graph ? index_in(graph->devices) : std::nullopt;
        }
        try {
            const std::lock_guard lock(client_mutex);
            const auto rt = open_rtaudio(api_);
            if (index_ < rt->getDeviceCount()) {
                const RtAudio::DeviceInfo now = rt->getDeviceInfo(index_);
                if (now.probed && now.name == info_.name) return index_;
            }
            return index_in(take_listing(api_).devices);
        } catch (const RtAudioError&) {
        }
        return std::nullopt;
    }

    std::optional<unsigned> index_in(const DeviceList& devices) const {
        for (const auto& [index, info] : devices) {
            if (info.probed && info.name == info_.name) return index;
        }
        return std::nullopt;
    }

    RtAudio::Api api_;
    unsigned index_;
    RtAudio::DeviceInfo info_;
    std::shared_ptr<SharedWatcher> watcher_;
};

class RtAudioLayer final : public Layer {
public:
    Expected<std::vector<DeviceHandle>, DeviceError> devices() override {
        std::vector<DeviceHandle> handles;
        try {
            const std::lock_guard lock(client_mutex);
            Listing listing = current_listing();
            for (auto& [index, info] : listing.devices) {
                handles.push_back(std::make_shared<RtDevice>(listing.api, index, std::move(info), watcher_));
            }
        } catch (const RtAudioError& e) {
            return unexpected(from_exception(e));
        }
        return handles;
    }

private:
    const std::shared_ptr<SharedWatcher> watcher_ = std::make_shared<SharedWatcher>();
};

}  // namespace

std::unique_ptr<Layer> make_rtaudio_layer() { return std::make_unique<RtAudioLayer>(); }

}  // namespace lathe::app::device
