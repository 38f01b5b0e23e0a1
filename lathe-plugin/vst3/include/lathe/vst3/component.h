#pragma once
// The plug-in instance a VST3 host creates: one object that is the audio
// component, its processor and its own edit controller.
#include "lathe/vst3/abi.h"

namespace lathe::vst3 {

// Makes a new instance and looks `iid` up on it. On success `*obj` holds the
// only reference and the result is kResultOk; an interface the instance does
// not have gives kInvalidArgument, null and nothing left allocated.
TResult create_component(const char* iid, void** obj) noexcept;

}  // namespace lathe::vst3
