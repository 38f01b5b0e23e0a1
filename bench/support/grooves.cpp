/*
 * Turns a drum kit into a groove with known hit positions. role_hits sorts the kit's hits into
 * roles, groove picks one hit for each role and wraps it as a Voice, then walks bars and steps,
 * mixing voices into the audio and noting their onsets. The onsets become merged transient spans
 * at the end. The random choices share one generator, so adding, removing or reordering a draw
 * changes the rest of the groove for a given seed.
 */
#include "grooves.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "quality_audio.h"
#include "random_draws.h"

namespace lathe::bench {
namespace {

constexpr std::size_t steps_per_bar = 16;
constexpr double jitter_s = 0.001;
constexpr double transient_s = 0.020;
constexpr double onset_share = 0.1;  // a hit starts where it first reaches this share of its peak
constexpr double ghost_chance = 0.06;
constexpr double fill_hit_chance = 0.85;
// Kick figures over the sixteen steps of a bar.
const std::vector<std::vector<std::size_t>> kick_figures = {
    {0, 8}, {0, 8, 10}, {0, 6, 8}, {0, 4, 8, 12}, {0, 3, 8, 11}, {0, 7, 8}, {0, 10}};

bool chance(Rng& rng, double p) { return uniform(rng, 0.0, 1.0) < p; }

template <class T>
const T& pick(Rng& rng, const std::vector<T>& from) {
    // The bounds are inclusive and `from` must not be empty, or size() - 1 would wrap around.
    // role_hits fills each role when the kit has at least one hit.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// The words of a hit's name, lower case: runs of letters, split where a lower
// case letter meets an upper case one ("PearlKick-Hard": pearl, kick, hard).
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end, where no letter is found, so that the last word is also stored.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const bool letter = i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]));
        // A run of capitals stays in one word: "HHClosed" gives "hhclosed", which still counts as
        // a hat by its first two letters.
        const bool camel = letter && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1])) &&
                           std::isupper(static_cast<unsigned char>(name[i]));
        if ((!letter || camel) && !word.empty()) words.push_back(std::exchange(word, {}));
        if (letter) word += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return words;
}

// Expects a lower case word. Short codes such as "sd" must match the whole word, since they could
// turn up inside unrelated ones.
bool names_role(const std::string& w, DrumRole role) {
    switch (role) {
        case DrumRole::kick: return w.starts_with("kick") || w == "bd" || w == "bassdrum";
        case DrumRole::snare: return w.find("snare") != std::string::npos || w == "sn" || w == "sd";
        case DrumRole::hat: return w.find("hat") != std::string::npos || w.starts_with("hh") || w == "chh" || w == "ohh";
        case DrumRole::tom: return w.starts_with("tom") || w.ends_with("tom");
    }
    return false;
}

// Pedal and foot hats count as open here, which keeps them out of the closed list that role_hits
// prefers.
bool names_open_hat(const std::string& w) {
    return w.find("open") != std::string::npos || w == "op" || w == "ohh" || w.find("pedal") != std::string::npos ||
           w == "foot";
}

// Energy of the first difference against the signal's: high for a hat, low for a kick.
double brightness(const std::vector<float>& x) {
    // The tiny starting power makes an empty or silent hit score 0 instead of dividing by zero. A
    // constant signal scores near 0, and one that alternates between 1 and -1 approaches 4.
    double power = 1e-30, slope = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        power += static_cast<double>(x[i]) * x[i];
        if (i > 0) slope += (static_cast<double>(x[i]) - x[i - 1]) * (static_cast<double>(x[i]) - x[i - 1]);
    }
    return slope / power;
}

// Where step s of a bar falls with swing: each pair of hat notes keeps its
// length, the first note taking `swing` of it (0.5 is straight) and the steps
// within each part spread evenly.
double swung_step(std::size_t s, std::size_t hat_unit, double swing) {
    // With hat_unit 2 and swing 0.6, steps 0, 1, 2, 3 fall at 0, 1.2, 2.4, 3.2 and step 4 is back
    // at 4. A swing of 0.5 returns s unchanged.
    const std::size_t pair = 2 * hat_unit;
    const double r = static_cast<double>(s % pair);
    const double u = static_cast<double>(hat_unit);
    const double within = r < u ? r * 2.0 * swing : pair * swing + (r - u) * 2.0 * (1.0 - swing);
    return static_cast<double>(s - s % pair) + within;
}

// A hit prepared for mixing. It points at the kit's samples without owning them, so the kit must
// outlive it.
struct Voice {
    const std::vector<float>* hit;
    double scale;      // 1 / the hit's peak
    std::size_t onset; // first sample at onset_share of the peak
    double gain[2];    // equal-power pan
};

Voice voice(const std::vector<float>& hit, double pan) {
    // The small floor keeps 1 / peak finite for a silent hit.
    float peak = 1e-9f;
    for (const float s : hit) peak = std::max(peak, std::fabs(s));
    const auto onset = static_cast<std::size_t>(std::distance(
        hit.begin(), std::ranges::find_if(hit, [&](float s) { return std::fabs(s) >= onset_share * peak; })));
    // Maps pan -1 to 1 onto an angle from 0 to a quarter turn. In the centre both gains are 1;
    // hard left gives about 1.41 and 0, so the sum of their squares stays 2.
    const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
    return {&hit, 1.0 / peak, onset, {std::sqrt(2.0) * std::cos(angle), std::sqrt(2.0) * std::sin(angle)}};
}

}  // namespace

std::array<std::vector<std::size_t>, drum_roles> role_hits(const DrumKit& kit) {
    std::array<std::vector<std::size_t>, drum_roles> roles;
    std::vector<std::size_t> unnamed;
    std::vector<std::size_t> closed_hats;
    for (std::size_t h = 0; h < kit.size(); ++h) {
        const std::vector<std::string> words = name_words(kit[h].name);
        std::size_t r = 0;
        // The first role that one of the words names wins, in the order of the enum: a hit called
        // "snare tom" is a snare. Reaching drum_roles means that no role matched.
        while (r < drum_roles &&
               std::ranges::none_of(words, [r](const std::string& w) { return names_role(w, DrumRole{r}); })) {
            ++r;
        }
        if (r == drum_roles) {
            unnamed.push_back(h);
            continue;
        }
        roles[r].push_back(h);
        if (DrumRole{r} == DrumRole::hat && std::ranges::none_of(words, names_open_hat)) closed_hats.push_back(h);
    }
    auto& hats = roles[std::size_t(DrumRole::hat)];
    // Open hats keep the role only when no closed one was found.
    if (!closed_hats.empty()) hats = closed_hats;
    // Roles the names leave empty are played by the other hits, by brightness.
    std::vector<std::size_t> pool = unnamed;
    // When the names placed each hit, the whole kit becomes the pool, so one hit may serve two
    // roles.
    if (pool.empty()) {
        pool.resize(kit.size());
        std::iota(pool.begin(), pool.end(), 0);
    }
    std::ranges::sort(pool, {}, [&](std::size_t h) { return brightness(kit[h].samples); });
    if (!pool.empty()) {
        // Listed in enum order, because the role's value is the index below. A sorted pool of five
        // gives its entries 0, 2 and 4; a pool of one gives the same hit three times.
        const std::size_t by_brightness[] = {pool.front(), pool[pool.size() / 2], pool.back()};
        for (const DrumRole role : {DrumRole::kick, DrumRole::snare, DrumRole::hat}) {
            auto& hits = roles[std::size_t(role)];
            if (hits.empty()) hits.push_back(by_brightness[std::size_t(role)]);
        }
    }
    auto& toms = roles[std::size_t(DrumRole::tom)];
    // Must follow the brightness step, which may have just filled the snares. Only an empty kit
    // leaves the toms empty here.
    if (toms.empty()) toms = roles[std::size_t(DrumRole::snare)];
    return roles;
}

Groove groove(const DrumKit& kit, const GrooveOptions& options) {
    Rng rng(options.seed);
    const auto length = static_cast<std::size_t>(options.seconds * options.rate_hz);
    // The tempo is drawn before the kit is checked, so an empty kit still returns a valid tempo,
    // with silence of full length and no hits.
    Groove g{uniform(rng, groove_min_bpm, groove_max_bpm), StereoAudio::silence(length), {}};
    if (kit.empty()) return g;
    const auto roles = role_hits(kit);
    // The pan is an argument, so it is drawn before the hit is picked.
    auto role_voice = [&](DrumRole role, double pan) {
        return voice(kit[pick(rng, roles[std::size_t(role)])].samples, pan);
    };
    const Voice kick = role_voice(DrumRole::kick, 0.0);
    const Voice snare = role_voice(DrumRole::snare, uniform(rng, -0.15, 0.15));
    const Voice hat = role_voice(DrumRole::hat, uniform(rng, -0.6, 0.6));
    const Voice tom = role_voice(DrumRole::tom, uniform(rng, -0.5, 0.5));
    // Sixteenth-note hats occur only below 110 BPM. At faster tempos the && stops early and chance
    // takes no draw.
    const std::size_t hat_unit = g.bpm < 110.0 && chance(rng, 0.4) ? 1 : 2;
    // The share of a pair of hat notes that the first one takes: 0.5 straight.
    const double swing = chance(rng, 0.5) ? 0.5 : uniform(rng, 0.54, 0.66);
    const std::vector<std::size_t>& kick_steps = pick(rng, kick_figures);
    const std::size_t fill_every = chance(rng, 0.5) ? 4 : 8;
    const std::size_t fill_steps = chance(rng, 0.5) ? 4 : 8;
    // Samples per sixteenth note: at 120 BPM and 48 kHz, 48000 * 60 / 120 / 4 = 6000.
    const double step = options.rate_hz * 60.0 / g.bpm / 4.0;

    std::vector<std::size_t> onsets;
    auto play = [&](const Voice& v, double at, double velocity) {
        // Jitter can put the very first step before zero, and a negative value must not reach the
        // unsigned cast.
        const auto start = static_cast<std::size_t>(std::max(0.0, std::round(at)));
        // A hit whose audible start lies past the end is dropped whole, so the onsets stored below
        // lie inside the audio.
        if (start + v.onset >= length) return;
        for (std::size_t c = 0; c < 2; ++c) {
            std::vector<float>& x = g.audio.channel(c);
            // v.scale brings the hit's peak to 1, so velocity means the same for quiet and loud
            // samples of a kit.
            const double gain = velocity * v.scale * v.gain[c];
            for (std::size_t i = 0; i < v.hit->size() && start + i < length; ++i) {
                x[start + i] += static_cast<float>(gain * (*v.hit)[i]);
            }
        }
        // Stores the audible start rather than the start of the sample, which may open with a
        // quiet lead-in.
        onsets.push_back(start + v.onset);
    };
    for (std::size_t bar = 0; bar * steps_per_bar * step < length; ++bar) {
        // With fill_every at 4, bars 3, 7, 11 and so on, counted from zero, end in a fill.
        const bool fill_bar = (bar + 1) % fill_every == 0;
        for (std::size_t s = 0; s < steps_per_bar; ++s) {
            // Swing moves the step within its bar; the jitter then shifts it by up to 1 ms, or 48
            // samples at 48 kHz.
            const double at = (bar * steps_per_bar + swung_step(s, hat_unit, swing)) * step +
                              uniform(rng, -jitter_s, jitter_s) * options.rate_hz;
            if (fill_bar && s >= steps_per_bar - fill_steps) {
                // Grows from 0 to 1 over the fill: four steps give 0, 1/3, 2/3 and 1, so
                // velocities climb from 0.5 to 1.
                const double rise = static_cast<double>(s - (steps_per_bar - fill_steps)) / (fill_steps - 1);
                if (chance(rng, fill_hit_chance)) play(chance(rng, 0.5) ? tom : snare, at, 0.5 + 0.5 * rise);
                // Fill steps replace the pattern: hat, kick and snare figures are left out, even
                // where the random test gave no fill hit.
                continue;
            }
            if (s % hat_unit == 0) play(hat, at, s % 4 == 0 ? uniform(rng, 0.85, 1.0) : uniform(rng, 0.45, 0.7));
            if (std::ranges::find(kick_steps, s) != kick_steps.end()) play(kick, at, uniform(rng, 0.85, 1.0));
            // Ghost notes fall on odd steps only, so they never double the backbeat.
            if (s == 4 || s == 12) play(snare, at, uniform(rng, 0.9, 1.0));
            else if (s % 2 == 1 && chance(rng, ghost_chance)) play(snare, at, uniform(rng, 0.15, 0.3));
        }
    }
    // The level is set on the finished mix, since overlapping hits add up. It moves no samples, so
    // the onsets stay valid.
    set_drum_level(g.audio, uniform(rng, -30.0, -14.0), options.rate_hz);

    // Hits on one step can have lead-ins of different lengths, so onsets arrive out of order. The
    // merge below compares with the last span only and needs them sorted.
    std::ranges::sort(onsets);
    const std::size_t span = seconds_to_samples(transient_s, options.rate_hz);
    for (const std::size_t onset : onsets) {
        const std::size_t end = std::min(length, onset + span);
        // At 48 kHz a span is 960 samples: onsets 1000 and 1500 merge into 1000 to 2460. Spans
        // that just touch are merged too.
        if (!g.hits.empty() && onset <= g.hits.back().end) g.hits.back().end = std::max(g.hits.back().end, end);
        else g.hits.push_back({onset, end});
    }
    return g;
}

}  // namespace lathe::bench
