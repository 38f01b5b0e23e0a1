#pragma once
// The process's one JACK client for reading the server's port graph. RtAudio's
// JACK back-end opens and closes a short-lived client for every device count
// and description, and libjack can deadlock closing a client while that
// client takes notice of another one coming or going (its notification thread
// is cancelled holding a lock that closing takes). Device listings therefore
// read the graph through this client: the process opens it once and never
// closes it; the server drops it when the process ends. A client the server
// shut down is left as it is too, and the next `connect` opens another.
//
// Devices come out as RtAudio's JACK back-end describes them, so that their
// names and indices are those of the streams RtAudio opens: one device per
// run of consecutive audio ports of one client, numbered in port order; its
// channels are the audio ports whose names match the client's name taken as
// a pattern (JACK's input ports are a device's output channels); the server's
// rate is its only rate; the first device is the default one. A client whose
// ports come in more than one run counts once per run, and is listed once.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

namespace lathe::app::device {

// Described devices, each with its RtAudio index.
using DeviceList = std::vector<std::pair<unsigned, RtAudio::DeviceInfo>>;

struct JackListing {
    DeviceList devices;  // our own streams' clients and unreadable devices left out
    unsigned count = 0;  // RtAudio's device count: every run, listed or not
};

class JackPortGraph {
public:
    // The process's graph. It is never destroyed, so nothing that libjack's
    // threads call back into goes away before they do.
    static JackPortGraph& process();

    // Opens the client unless one is connected; whether one is. Callers
    // take turns with the process's other JACK client opens and closes.
    bool connect();
    // The devices the graph holds now, read from shared memory without a
    // word to the server; none while no client is connected.
    std::optional<JackListing> list() const;
    // `listener` runs on libjack's thread whenever a client or a port comes
    // or goes, or the server shuts the client down; it must not call into
    // JACK. An empty one ends the calls: once this returns the previous
    // listener is not running.
    void on_change(std::function<void()> listener);

private:
    JackPortGraph();
    jack_client_t* connected() const;
    void changed();

    static void on_client(const char*, int, void* self);
    static void on_port(jack_port_id_t, int, void* self);
    static void on_shutdown(jack_status_t, const char*, void* self);

    mutable std::mutex mutex_;
    jack_client_t* client_ = nullptr;
    std::atomic<bool> shut_down_{false};
    std::mutex listener_mutex_;
    std::function<void()> listener_;
};

}  // namespace lathe::app::device
