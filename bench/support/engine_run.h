#pragma once
// Runs a whole recording through an engine the way a host does, in blocks.
#include "lathe/engine.h"
#include "quality_defects.h"

namespace lathe::bench {

// The engine's output aligned with its input, after a reset: the input is
// followed by `latency` samples of silence and the first `latency` outputs
// are dropped.
StereoAudio run_aligned(Declicker& engine, const StereoAudio& in);

}  // namespace lathe::bench
