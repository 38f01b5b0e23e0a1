#pragma once
// The command line's probe: opens one input device for a while and reports
// whether audio arrives at all, with a hint at the usual reasons when it
// does not. It has its own small stream, independent of an audio run.
#include <string>
#include <string_view>

#include "lathe/app/device_layer.h"
#include "lathe/expected.h"

namespace lathe::app::audio {

// The report (even when the device delivered nothing), or why the device
// could not be opened at all.
Expected<std::string, std::string> probe(device::Layer& layer, std::string_view device, float seconds);

}  // namespace lathe::app::audio
