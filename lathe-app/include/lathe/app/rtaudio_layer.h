#pragma once
// The device layer over RtAudio 5.2, in RtAudio's own order of backends
// (JACK when a server runs, then PulseAudio, then ALSA). Every listing asks
// the system afresh, so devices that come or go show at once: under JACK
// through the process's one long-lived client on the server's port graph
// (jack_port_graph.h), elsewhere through a fresh RtAudio. Each stream has an
// RtAudio of its own. A device's ranges are its native formats at each
// listed rate, its default rate the preferred one, its defaults RtAudio's
// default flags; streams ask for the layer's default buffer size (under
// JACK, the server's period).
//
// Under JACK our own streams are clients named "Lathewell input" and
// "Lathewell output" (JACK numbers duplicates), and every listing leaves
// clients of that prefix out. RtAudio gives a JACK stream no notice when its
// device client leaves, so while streams play a watcher looks for their
// devices by name, about once a second and whenever a client or port comes
// or goes, and reports a vanished device through the stream's error
// callback, as the layer would.
#include <memory>
#include <string_view>

#include "lathe/app/device_layer.h"

namespace lathe::app::device {

// Leading words of our own streams' JACK client names.
inline constexpr std::string_view own_client_prefix = "Lathewell ";

std::unique_ptr<Layer> make_rtaudio_layer();

}  // namespace lathe::app::device
