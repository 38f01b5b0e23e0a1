#pragma once
// Steady grooves played from the single hits of a drum kit: kick, snare and
// hi-hat patterns at common tempos, with swing, accents and fills, the drums
// a declicker meets most and must leave alone.
#include <array>
#include <cstdint>
#include <vector>

#include "drum_patterns.h"

namespace lathe::bench {

enum class DrumRole : std::size_t { kick, snare, hat, tom };
inline constexpr std::size_t drum_roles = 4;

// The hits (indices into the kit) that may play each role. By name where the
// kit names them: kick, bd, bassdrum; snare, sn, sd; hat, hh (closed hats
// first); tom. A kit that does not name a kick, snare or hat gets one by
// brightness from its other hits: the darkest plays the kick, the brightest
// the hat, the middle one the snare. Without toms, the snares play the fills.
std::array<std::vector<std::size_t>, drum_roles> role_hits(const DrumKit& kit);

inline constexpr double groove_min_bpm = 80.0;
inline constexpr double groove_max_bpm = 160.0;

struct GrooveOptions {
    double rate_hz = 48000.0;
    double seconds = 30.0;
    std::uint64_t seed = 1;
};

struct Groove {
    double bpm = 0.0;
    StereoAudio audio;
    // The first 20 ms of every hit from its onset, hits that overlap merged.
    std::vector<Transient> hits;
};

// Sixteen steps a bar: hi-hat on eighths or sixteenths with accents on the
// beat, one of a few kick figures, snare on the backbeat with rare ghost
// notes, a fill every 4 or 8 bars; straight or swung, at -30 to -14 dBFS RMS.
Groove groove(const DrumKit& kit, const GrooveOptions& options);

}  // namespace lathe::bench
