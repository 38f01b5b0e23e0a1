/*
 * Works on a copy of the recording, passed through the engine in place in blocks of 256 samples,
 * and shifts the result by the engine's latency so that output sample i answers input sample i.
 */
#include "engine_run.h"

#include <algorithm>
#include <span>

namespace lathe::bench {
namespace {

constexpr std::size_t block_samples = 256;

}  // namespace

StereoAudio run_aligned(Declicker& engine, const StereoAudio& in) {
    const std::size_t latency = engine.latency();
    StereoAudio io{in.left, in.right};
    // With 1000 frames and a latency of 100, 1100 are processed; the extra 100 push the last real
    // samples out.
    io.left.resize(in.frames() + latency, 0.0f);
    io.right.resize(in.frames() + latency, 0.0f);
    engine.reset();
    for (std::size_t i = 0; i < io.frames(); i += block_samples) {
        const std::size_t n = std::min(block_samples, io.frames() - i);
        engine.process(std::span(io.left).subspan(i, n), std::span(io.right).subspan(i, n));
    }
    io.left.erase(io.left.begin(), io.left.begin() + static_cast<std::ptrdiff_t>(latency));
    io.right.erase(io.right.begin(), io.right.begin() + static_cast<std::ptrdiff_t>(latency));
    return io;
}

}  // namespace lathe::bench
