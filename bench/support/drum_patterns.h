#pragma once
// Drum material for the quality benchmark: rhythmic patterns built from the
// single hits of a drum kit, the transients a declicker must leave alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quality_defects.h"

namespace lathe::bench {

// One hit of a kit, mono, faded in over 1 ms and out over 10 ms so that no
// cut edge (which would be a click) enters the material.
struct DrumHit {
    std::string name;  // the file's name after "<kit>--", without extension
    std::vector<float> samples;
};

// The hits of one kit, in name order.
using DrumKit = std::vector<DrumHit>;

// The kits of a folder of "<kit>--<hit>.wav" files, in name order.
std::vector<DrumKit> load_drum_kits(const std::filesystem::path& folder, double rate_hz);

struct DrumOptions {
    double rate_hz = 48000.0;
    double seconds = 30.0;
    std::uint64_t seed = 1;
};

// A few hits of the kit on a sixteenth-note grid at 70 to 180 BPM, each with
// its own density, velocities and panning, at -30 to -14 dBFS RMS.
StereoAudio drum_pattern(const DrumKit& kit, const DrumOptions& options);

// Scales both channels together to an RMS of `dbfs` and fades out the last
// 10 ms: hits still ringing at the end are cut there.
void set_drum_level(StereoAudio& audio, double dbfs, double rate_hz);

}  // namespace lathe::bench
