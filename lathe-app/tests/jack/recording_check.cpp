// Reads a recording of the JACK test fixture that played into the
// application and recorded what came back, and checks that what came back
// is what it played, delayed, bit for bit outside the repaired clicks, and
// that every click is gone:
//
//   lathe_jack_recording_check RECORDING OUTPUTS INPUTS
//
// compares the fixture's first two outputs with its first two inputs and
// prints "delay D frames, compared N frames, repaired R clicks"; its status
// is 1 when the recording shows anything else.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fixture_signal.h"

namespace {

using namespace lathe::app::test;

// Samples around a click that a repair may change.
constexpr std::uint64_t repair_reach = 64;
// What a repaired click may still differ from the clean sine.
constexpr float repaired_tolerance = 0.05f;
// Frames the delay is confirmed over.
constexpr std::size_t confirm_frames = 4800;
// The sound starts with a step from the engine's initial silence, which the
// engine may repair like a click: the comparison starts this much later.
constexpr std::size_t settle_frames = 2048;

struct Recording {
    std::size_t width = 0;
    std::size_t outputs = 0;
    std::vector<float> data;
    std::size_t frames() const { return data.size() / width; }
    float played(std::size_t frame, std::size_t c) const { return data[frame * width + c]; }
    float heard(std::size_t frame, std::size_t c) const { return data[frame * width + outputs + c]; }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The frame a click near recorded frame `frame` started at, played `delay` earlier.
bool near_click(std::size_t frame, std::size_t delay) {
    const std::uint64_t played = frame - delay;
    const std::uint64_t at = played % click_period_frames;
    const std::uint64_t start = click_offset_frames;
    return at + repair_reach >= start && at < start + click_length + repair_reach;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lathe_jack_recording_check RECORDING OUTPUTS INPUTS\n");
        return 2;
    }
    Recording r;
    r.outputs = std::size_t(std::atoi(argv[2]));
    r.width = r.outputs + std::size_t(std::atoi(argv[3]));
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file || r.outputs < 2 || r.width < r.outputs + 2) {
        std::fprintf(stderr, "cannot read %s as a recording of %s outputs and %s inputs\n", argv[1], argv[2], argv[3]);
        return 1;
    }
    float buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, sizeof(float), 4096, file)) > 0;) r.data.insert(r.data.end(), buffer, buffer + n);
    std::fclose(file);

    // The sound that came back: from its first to its last non-zero frame;
    // compared from a little after its start.
    std::size_t first = 0, last = 0;
    for (std::size_t n = 0; n < r.frames(); ++n) {
        if (r.heard(n, 0) != 0.0f || r.heard(n, 1) != 0.0f) {
            if (first == 0) first = n;
            last = n;
        }
    }
    if (first == 0 || last < first + settle_frames + confirm_frames) {
        std::fprintf(stderr, "too little came back: frames %zu to %zu of %zu\n", first, last, r.frames());
        return 1;
    }
    // The delay: the one that matches the first stretch bit for bit.
    const std::size_t start = first + settle_frames;
    std::optional<std::size_t> delay;
    for (std::size_t d = 1; d <= start && !delay; ++d) {
        bool match = true;
        for (std::size_t n = start; n < start + confirm_frames && match; ++n) {
            if (near_click(n, d)) continue;
            match = same_bits(r.heard(n, 0), r.played(n - d, 0)) && same_bits(r.heard(n, 1), r.played(n - d, 1));
        }
        if (match) delay = d;
    }
    if (!delay) {
        std::fprintf(stderr, "what came back matches nothing that was played\n");
        return 1;
    }

    // Clicks that came back, from the very start of the sound.
    std::size_t repaired = 0;
    for (std::size_t n = first; n <= last; ++n) {
        if (n >= *delay && near_click(n, *delay) && (n == first || !near_click(n - 1, *delay))) ++repaired;
    }
    std::size_t compared = 0, failures = 0;
    for (std::size_t n = start; n <= last; ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
            const float heard = r.heard(n, c);
            const std::uint64_t played_frame = n - *delay;
            if (!near_click(n, *delay)) {
                ++compared;
                if (!same_bits(heard, r.played(played_frame, c)) && failures++ < 10) {
                    std::fprintf(stderr, "frame %zu channel %zu: %.9g came back for %.9g\n", n, c, heard,
                                 r.played(played_frame, c));
                }
                continue;
            }
            if (std::fabs(heard - clean_sample(played_frame, c)) > repaired_tolerance && failures++ < 10) {
                std::fprintf(stderr, "frame %zu channel %zu: the click is still there (%.6f for %.6f)\n", n, c, heard,
                             clean_sample(played_frame, c));
            }
        }
    }
    std::printf("delay %zu frames, compared %zu samples, repaired %zu clicks\n", *delay, compared, repaired);
    return failures == 0 ? 0 : 1;
}
