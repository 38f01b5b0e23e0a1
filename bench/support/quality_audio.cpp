/*
 * Moves stereo audio between WAV files and memory through libsndfile. The readers share
 * read_split, which turns interleaved frames into two channels, and differ in how they meet the
 * wanted length: read_excerpt starts earlier or returns less, read_frames pads with silence, and
 * read_looped repeats the file. File handles close themselves on each way out.
 */
#include "quality_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <memory>
#include <vector>

namespace lathe::bench {
namespace {

// unique_ptr calls this only for a non-null handle, so a failed open never reaches sf_close.
struct FileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using File = std::unique_ptr<SNDFILE, FileCloser>;

// Up to `frames` frames from the current position, split into two channels.
StereoAudio read_split(SNDFILE* file, int channels, std::size_t frames) {
    std::vector<float> interleaved(frames * static_cast<std::size_t>(channels));
    // The count of frames really read, which sets the size of the result when the file ends early.
    const auto got = static_cast<std::size_t>(
        sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(frames)));
    StereoAudio audio{std::vector<float>(got), std::vector<float>(got)};
    for (std::size_t i = 0; i < got; ++i) {
        audio.left[i] = interleaved[i * channels];
        // Mono reads its one channel twice; files with more than two channels give their first
        // two.
        audio.right[i] = interleaved[i * channels + (channels > 1 ? 1 : 0)];
    }
    return audio;
}

}  // namespace

std::vector<std::filesystem::path> wav_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // Passing an error code makes opening an unreadable folder yield an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<StereoAudio> read_excerpt(const std::filesystem::path& path, double skip_seconds,
                                        double seconds) {
    SF_INFO info{};
    File file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1) return std::nullopt;
    const auto want = static_cast<sf_count_t>(seconds * info.samplerate);
    // Moves the start back when too little audio would follow: 30 s wanted from 50 s into a 60 s
    // file starts at 30 s. A file shorter than the request starts at 0.
    const auto skip = std::clamp<sf_count_t>(static_cast<sf_count_t>(skip_seconds * info.samplerate), 0,
                                             std::max<sf_count_t>(0, info.frames - want));
    if (sf_seek(file.get(), skip, SEEK_SET) < 0) return std::nullopt;
    return read_split(file.get(), info.channels, static_cast<std::size_t>(want));
}

std::optional<StereoAudio> read_frames(const std::filesystem::path& path, std::size_t frames) {
    SF_INFO info{};
    File file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1) return std::nullopt;
    StereoAudio audio = read_split(file.get(), info.channels, frames);
    // read_split returns at most `frames`, so this only ever pads.
    audio.left.resize(frames, 0.0f);
    audio.right.resize(frames, 0.0f);
    return audio;
}

std::optional<StereoAudio> read_looped(const std::filesystem::path& path, std::size_t frames) {
    SF_INFO info{};
    File file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1) return std::nullopt;
    const StereoAudio whole = read_split(file.get(), info.channels, static_cast<std::size_t>(info.frames));
    // An empty file would make the modulo below divide by zero.
    if (whole.frames() == 0) return std::nullopt;
    StereoAudio audio = StereoAudio::silence(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        audio.left[i] = whole.left[i % whole.frames()];
        audio.right[i] = whole.right[i % whole.frames()];
    }
    return audio;
}

void fade(std::vector<float>& x, std::size_t in, std::size_t out) {
    // Each length is limited to the size of x. Where the two fades overlap in a short x, both
    // gains apply.
    for (const auto& [n, at_end] : {std::pair{std::min(in, x.size()), false}, std::pair{std::min(out, x.size()), true}}) {
        for (std::size_t i = 0; i < n; ++i) {
            // The half-sample offset keeps the gain off exact 0 and 1: four samples get about
            // 0.04, 0.31, 0.69 and 0.96.
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / static_cast<double>(n));
            // The fade-out counts back from the last sample, so the smallest gain falls on the
            // outer edge.
            x[at_end ? x.size() - 1 - i : i] *= static_cast<float>(gain);
        }
    }
}

bool write_float_wav(const std::filesystem::path& path, const StereoAudio& audio, int rate_hz) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 2;
    // Float samples keep values beyond full scale that an integer format would clip.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    File file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) return false;
    std::vector<float> interleaved(2 * audio.frames());
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        interleaved[2 * i] = audio.left[i];
        interleaved[2 * i + 1] = audio.right[i];
    }
    const auto frames = static_cast<sf_count_t>(audio.frames());
    // A partial write, as on a full disk, counts as failure.
    return sf_writef_float(file.get(), interleaved.data(), frames) == frames;
}

}  // namespace lathe::bench
