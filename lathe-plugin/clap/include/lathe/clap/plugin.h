#pragma once
// The CLAP plug-in object: one per instance, mapping the host's calls onto
// the processor.
#include "lathe/clap/abi.h"

namespace lathe::clap {

// A new, independent instance for `host`; the host owns it until it calls
// the record's `destroy`.
const Plugin* create_plugin(const Host* host, const PluginDescriptor* descriptor);

}  // namespace lathe::clap
