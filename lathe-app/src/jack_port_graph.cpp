/*
 * Lists JACK clients in the form of RtAudio devices and tells a listener when the graph changes.
 * process hands out the instance, connect opens its JACK client, list reads the ports through that
 * client, and the static callbacks pass JACK's notices on to changed. After a shutdown, list gives
 * nothing until connect has opened a new client. The client and the listener have separate
 * mutexes, so a notice that arrives during connect need not wait for it to finish.
 */
#include "jack_port_graph.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "lathe/app/rtaudio_layer.h"

namespace lathe::app::device {
namespace {

constexpr char client_name[] = "Lathewell devices";

// libjack's complaints about a server that is not there (RtAudio keeps them
// quiet the same way).
void quiet(const char*) {}

// The audio ports whose names match a pattern (all of them for none), in
// the graph's order.
class AudioPorts {
public:
    AudioPorts(jack_client_t* client, const char* pattern, unsigned long flags)
        : names_(jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags)) {}
    ~AudioPorts() {
        if (names_ != nullptr) jack_free(static_cast<void*>(names_));
    }
    AudioPorts(const AudioPorts&) = delete;
    AudioPorts& operator=(const AudioPorts&) = delete;

    std::size_t size() const noexcept {
        std::size_t n = 0;
        while (names_ != nullptr && names_[n] != nullptr) ++n;
        return n;
    }
    // The view points into the array JACK returned and is good only while this object lives.
    std::string_view operator[](std::size_t i) const noexcept { return names_[i]; }

private:
    const char** names_;
};

unsigned channels(jack_client_t* client, const std::string& device, unsigned long flags) {
    // The name is a pattern, as RtAudio passes it: a device whose name
    // occurs within another client's port names counts those ports too.
    return static_cast<unsigned>(AudioPorts(client, device.c_str(), flags).size());
}

RtAudio::DeviceInfo describe(jack_client_t* client, std::string_view name, unsigned index, unsigned rate) {
    RtAudio::DeviceInfo info;
    info.name = std::string(name);
    // JACK names directions from the port's side: an input port takes sound in, so it counts as an
    // output channel of the device.
    info.outputChannels = channels(client, info.name, JackPortIsInput);
    info.inputChannels = channels(client, info.name, JackPortIsOutput);
    // probed is still false here, which makes list leave the device out.
    if (info.outputChannels == 0 && info.inputChannels == 0) return info;
    if (info.outputChannels > 0 && info.inputChannels > 0) {
        info.duplexChannels = std::min(info.outputChannels, info.inputChannels);
    }
    info.sampleRates = {rate};
    info.preferredSampleRate = rate;
    info.nativeFormats = RTAUDIO_FLOAT32;
    info.isDefaultOutput = index == 0 && info.outputChannels > 0;
    info.isDefaultInput = index == 0 && info.inputChannels > 0;
    info.probed = true;
    return info;
}

}  // namespace

JackPortGraph& JackPortGraph::process() {
    // Made on first use and not freed, so JACK's threads cannot call into a destroyed graph while
    // the process exits.
    static JackPortGraph* const graph = new JackPortGraph;
    return *graph;
}

JackPortGraph::JackPortGraph() { jack_set_error_function(&quiet); }

bool JackPortGraph::connect() {
    const std::lock_guard lock(mutex_);
    if (client_ != nullptr && !shut_down_) return true;
    jack_client_t* client = jack_client_open(client_name, JackNoStartServer, nullptr);
    if (client == nullptr) return false;
    // Cleared before the shutdown handler is registered, so that a shutdown reported right
    // afterwards is not overwritten. All callbacks are set before jack_activate, as JACK requires.
    shut_down_ = false;
    jack_on_info_shutdown(client, &on_shutdown, this);
    jack_set_client_registration_callback(client, &on_client, this);
    jack_set_port_registration_callback(client, &on_port, this);
    // Only an active client hears of others. Without a process callback it
    // has no part in the server's cycle; inactive, it still lists.
    jack_activate(client);
    client_ = client;
    return true;
}

jack_client_t* JackPortGraph::connected() const {
    const std::lock_guard lock(mutex_);
    return shut_down_ ? nullptr : client_;
}

std::optional<JackListing> JackPortGraph::list() const {
    jack_client_t* const client = connected();
    if (client == nullptr) return std::nullopt;
    const unsigned rate = jack_get_sample_rate(client);
    JackListing listing;
    const AudioPorts ports(client, nullptr, 0);
    std::string_view previous;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string_view port = ports[i];
        const std::size_t colon = port.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view owner = port.substr(0, colon);
        if (owner == previous) continue;
        previous = owner;
        // Each run of ports with one owner uses up an index, even if it is skipped below. Ports
        // a:1, a:2, b:1, a:3 give a index 0 and b index 1; the second run of a takes 2 without
        // being listed again, and count ends at 3.
        const unsigned index = listing.count++;
        const bool repeated = std::any_of(listing.devices.begin(), listing.devices.end(),
                                          [&](const auto& listed) { return listed.second.name == owner; });
        if (repeated || owner.starts_with(own_client_prefix)) continue;
        RtAudio::DeviceInfo info = describe(client, owner, index, rate);
        if (info.probed) listing.devices.emplace_back(index, std::move(info));
    }
    return listing;
}

void JackPortGraph::on_change(std::function<void()> listener) {
    const std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void JackPortGraph::changed() {
    // The lock is held during the call, so once on_change returns the former listener is no longer
    // running. A listener must therefore not call on_change itself.
    const std::lock_guard lock(listener_mutex_);
    if (listener_) listener_();
}

void JackPortGraph::on_client(const char*, int, void* self) { static_cast<JackPortGraph*>(self)->changed(); }

void JackPortGraph::on_port(jack_port_id_t, int, void* self) { static_cast<JackPortGraph*>(self)->changed(); }

void JackPortGraph::on_shutdown(jack_status_t, const char*, void* self) {
    auto* graph = static_cast<JackPortGraph*>(self);
    // Set before the listener is told, so that a listing made in response already finds no client.
    graph->shut_down_ = true;
    graph->changed();
}

}  // namespace lathe::app::device
