#pragma once
// Audio files for the quality benchmark: excerpts of held-out WAV files in,
// float WAV files out for the peer filter.
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "quality_defects.h"

namespace lathe::bench {

// The WAV files of a folder in name order; none when it cannot be read.
std::vector<std::filesystem::path> wav_files(const std::filesystem::path& folder);

// `seconds` of stereo audio starting `skip_seconds` in (less when the file is
// shorter); a mono file fills both channels. Nothing when the file cannot be read.
std::optional<StereoAudio> read_excerpt(const std::filesystem::path& path, double skip_seconds,
                                        double seconds);

// The whole file, resized to `frames` (cut or padded with silence).
std::optional<StereoAudio> read_frames(const std::filesystem::path& path, std::size_t frames);

// `frames` frames of the file from its start, looped when it is shorter.
std::optional<StereoAudio> read_looped(const std::filesystem::path& path, std::size_t frames);

// Raised-cosine fades over the first `in` and the last `out` samples of `x`:
// audio that starts or stops mid-waveform has a step there, which is a click.
void fade(std::vector<float>& x, std::size_t in, std::size_t out);

inline std::size_t seconds_to_samples(double seconds, double rate_hz) {
    return static_cast<std::size_t>(std::lround(seconds * rate_hz));
}

bool write_float_wav(const std::filesystem::path& path, const StereoAudio& audio, int rate_hz);

}  // namespace lathe::bench
