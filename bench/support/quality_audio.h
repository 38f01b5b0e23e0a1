#pragma once
// Audio files for the quality benchmark: excerpts of held-out WAV files in,
// float WAV files out for the peer filter.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "quality_defects.h"

namespace lathe::bench {

// `seconds` of stereo audio starting `skip_seconds` in (less when the file is
// shorter); a mono file fills both channels. Nothing when the file cannot be read.
std::optional<StereoAudio> read_excerpt(const std::filesystem::path& path, double skip_seconds,
                                        double seconds);

// The whole file, resized to `frames` (cut or padded with silence).
std::optional<StereoAudio> read_frames(const std::filesystem::path& path, std::size_t frames);

bool write_float_wav(const std::filesystem::path& path, const StereoAudio& audio, int rate_hz);

}  // namespace lathe::bench
