/*
 * Turns a folder of single drum hits into random stereo patterns. load_drum_kits groups the hits
 * by file name and keeps one faded channel of each; drum_pattern picks hits from one kit, scatters
 * them over a tempo grid and passes the mix to set_drum_level, which scales it in place. The
 * pattern follows from the kit and the options, and the order of the random draws is part of what
 * a seed means.
 */
#include "drum_patterns.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "quality_audio.h"
#include "random_draws.h"

namespace lathe::bench {
namespace {

constexpr double hit_max_s = 1.5;
constexpr double attack_fade_s = 0.001;
constexpr double release_fade_s = 0.010;

}  // namespace

std::vector<DrumKit> load_drum_kits(const std::filesystem::path& folder, double rate_hz) {
    std::map<std::string, DrumKit> kits;
    for (const auto& path : wav_files(folder)) {
        const std::string name = path.filename().string();
        // The part before the first "--" names the kit and the rest of the stem names the hit:
        // "a--b.wav" is hit "b" of kit "a".
        const std::size_t split = name.find("--");
        std::optional<StereoAudio> hit = read_excerpt(path, 0.0, hit_max_s);
        if (split == std::string::npos || !hit || hit->frames() == 0) continue;
        fade(hit->left, seconds_to_samples(attack_fade_s, rate_hz), seconds_to_samples(release_fade_s, rate_hz));
        kits[name.substr(0, split)].push_back({path.stem().string().substr(split + 2), std::move(hit->left)});
    }
    std::vector<DrumKit> out;
    // The map hands the kits over in name order; the names themselves are dropped.
    for (auto& [name, kit] : kits) out.push_back(std::move(kit));
    return out;
}

StereoAudio drum_pattern(const DrumKit& kit, const DrumOptions& options) {
    Rng rng(options.seed);
    const auto length = static_cast<std::size_t>(options.seconds * options.rate_hz);
    StereoAudio out{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
    // A quarter of a beat: 6000 samples at 120 bpm and 48 kHz.
    const auto step = static_cast<std::size_t>(options.rate_hz * 60.0 / uniform(rng, 70.0, 180.0) / 4.0);
    const int voices = std::uniform_int_distribution<int>(2, 5)(rng);
    for (int v = 0; v < voices && !kit.empty(); ++v) {
        const std::vector<float>& hit =
            kit[std::uniform_int_distribution<std::size_t>(0, kit.size() - 1)(rng)].samples;
        // The floor keeps a silent hit from causing a division by zero below.
        float peak = 1e-9f;
        for (const float s : hit) peak = std::max(peak, std::fabs(s));
        const double density = uniform(rng, 0.1, 0.6);
        const double pan[2] = {uniform(rng, 0.2, 1.0), uniform(rng, 0.2, 1.0)};
        // Each voice starts at its own offset within the step, so the voices share a spacing but
        // need not sound together.
        for (std::size_t at = std::uniform_int_distribution<std::size_t>(0, step - 1)(rng); at < length;
             at += step) {
            if (uniform(rng, 0.0, 1.0) >= density) continue;
            const double velocity = uniform(rng, 0.3, 1.0) / peak;
            for (std::size_t c = 0; c < 2; ++c) {
                std::vector<float>& x = out.channel(c);
                for (std::size_t i = 0; i < hit.size() && at + i < length; ++i) {
                    x[at + i] += static_cast<float>(velocity * pan[c] * hit[i]);
                }
            }
        }
    }
    set_drum_level(out, uniform(rng, -30.0, -14.0), options.rate_hz);
    return out;
}

void set_drum_level(StereoAudio& audio, double dbfs, double rate_hz) {
    double power = 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        for (const float s : audio.channel(c)) power += static_cast<double>(s) * s;
    }
    const double rms = std::sqrt(power / std::max<std::size_t>(1, 2 * audio.frames()));
    // A level of -20 dBFS asks for an RMS of 0.1, so audio at 0.05 gets a gain of 2. Silence, as
    // from an empty kit, stays silent.
    const double gain = rms > 0.0 ? std::pow(10.0, dbfs / 20.0) / rms : 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        for (float& s : audio.channel(c)) s = static_cast<float>(s * gain);
        fade(audio.channel(c), 0, seconds_to_samples(release_fade_s, rate_hz));
    }
}

}  // namespace lathe::bench
