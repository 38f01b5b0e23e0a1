/*
 * Adds synthetic clicks or crackle to a recording in place and returns where each defect lies.
 * Both entry points seed a generator, place defects along the time axis, build a shape of unit
 * peak and scale it by a level in dB over the RMS around it. A defect goes to the left channel,
 * the right or both, with one Click record for each channel it touches. The order of the draws is
 * part of the result for a given seed.
 */
#include "quality_defects.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "random_draws.h"

namespace lathe::bench {
namespace {

// Reach of the level window to each side: 480 samples at 48 kHz, so 961 with the centre.
constexpr double local_rms_half_s = 0.010;
constexpr double edge_margin_s = 0.05;

// Equal ratios are equally likely: between 2000 and 12000, half the draws fall below about 4900.
// Both bounds must be above zero.
double log_uniform(Rng& rng, double lo, double hi) {
    return std::exp(uniform(rng, std::log(lo), std::log(hi)));
}

// Counting from i + 1 over width + 1 keeps the end samples above zero: width 3 gives 0.5, 1, 0.5,
// and width 1 gives a single 1.
double raised_cosine(std::size_t i, std::size_t width) {
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 1.0) / (width + 1.0));
}

// A click's core of `width` samples (a smooth bump, a flat pulse or a noisy
// burst) rung through the damped resonance of stylus and cartridge: 2 to 12
// kHz, decaying within 0.02 to 0.2 ms.
std::vector<double> ringing_click(Rng& rng, std::size_t width, double rate_hz) {
    const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    const double grain = uniform(rng, 0.5, 1.5);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double freq_hz = log_uniform(rng, 2000.0, 12000.0);
    // The decay time in samples: 0.1 ms at 48 kHz is 4.8.
    const double tau = log_uniform(rng, 0.02e-3, 0.2e-3) * rate_hz;
    const double phase = uniform(rng, 0.0, std::numbers::pi / 2);
    const double gain = uniform(rng, 0.5, 1.0);
    // After six decay times the ring is down to about 0.25 %, so cutting it leaves no real step. A
    // tau of 4.8 gives 30 samples, and a core of 5 then makes a shape of 34.
    const auto ring_length = static_cast<std::size_t>(6.0 * tau) + 2;
    std::vector<double> shape(width + ring_length - 1, 0.0);
    for (std::size_t i = 0; i < width; ++i) {
        const double core = kind == 0   ? raised_cosine(i, width)
                            : kind == 1 ? 1.0
                                        : raised_cosine(i, width) * (1.0 + grain * noise(rng));
        shape[i] += core;
        // Each core sample starts its own decaying ring, and their sum is the core convolved with
        // the resonance, on top of the core itself.
        for (std::size_t m = 0; m < ring_length; ++m) {
            const double ring = std::exp(-static_cast<double>(m) / tau) *
                                std::cos(2.0 * std::numbers::pi * freq_hz * m / rate_hz + phase);
            shape[i + m] += gain * core * ring;
        }
    }
    return shape;
}

// A pop of `width` samples: the stylus thrown off the groove wall, a sharp
// rise over a few samples and a slow return, tapered to nothing at its end.
std::vector<double> asymmetric_pop(Rng& rng, std::size_t width) {
    // At least one sample, since the ramp below divides by it.
    const double rise = std::max(1.0, std::floor(width * uniform(rng, 0.02, 0.15)));
    const double tau = width * uniform(rng, 0.2, 0.4);
    const std::size_t taper = width / 4;
    std::vector<double> shape(width);
    for (std::size_t i = 0; i < width; ++i) {
        const double n = static_cast<double>(i);
        // The smaller of ramp and decay: a rise of 4 gives 0.25, 0.5, 0.75, 1, holds 1 for one
        // more sample and then falls.
        shape[i] = std::min((n + 1.0) / rise, std::exp(-std::max(0.0, n - rise) / tau));
        // Fades the last quarter with the rising half of a raised cosine read backwards, from
        // nearly 1 down to nearly 0. Below width 4 the taper is empty and this never runs.
        if (i + taper >= width) shape[i] *= raised_cosine(width - 1 - i, 2 * taper);
    }
    return shape;
}

// A unit-peak defect of core width `width`: an impulse, a ringing click or a pop.
std::vector<double> click_shape(Rng& rng, std::size_t width, double rate_hz) {
    // The width alone selects the kind. A ringing click comes back longer than `width`, so callers
    // must take the defect's extent from the shape's size.
    std::vector<double> shape = width == 1                 ? std::vector<double>{1.0}
                                : width < pop_min_width    ? ringing_click(rng, width, rate_hz)
                                                           : asymmetric_pop(rng, width);
    double peak = 0.0;
    for (double v : shape) peak = std::max(peak, std::fabs(v));
    // With the largest magnitude at 1, the caller's amplitude is the defect's true peak.
    for (double& v : shape) v /= peak;
    return shape;
}

// Core width of a defect: the kind with equal chance, log-uniform within it.
std::size_t click_width(Rng& rng) {
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: return 1;
        // The upper bound stays one below pop_min_width, so rounding cannot turn a click into a
        // pop.
        case 1: return static_cast<std::size_t>(std::lround(log_uniform(rng, click_min_width, pop_min_width - 1)));
        default: return static_cast<std::size_t>(std::lround(log_uniform(rng, pop_min_width, pop_max_width)));
    }
}

double local_rms(const std::vector<float>& x, std::size_t centre, std::size_t half) {
    // The window shrinks at the ends of the signal, and the mean uses the samples really covered:
    // centre 100 with half 480 averages 0 to 580. The centre must lie inside x.
    const std::size_t lo = centre > half ? centre - half : 0;
    const std::size_t hi = std::min(x.size(), centre + half + 1);
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(hi - lo));
}

double overall_rms(const std::vector<float>& x) {
    // A half width equal to the whole length covers the signal from its middle.
    return local_rms(x, x.size() / 2, x.size());
}

// A crackle grain of unit peak: an impulse, a smooth bump or a noisy burst.
std::vector<double> grain_shape(Rng& rng, std::size_t width) {
    const bool noisy = uniform(rng, 0.0, 1.0) < 0.5;
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> shape(width);
    for (std::size_t i = 0; i < width; ++i) {
        shape[i] = raised_cosine(i, width) * (noisy ? 1.0 + noise(rng) : 1.0);
    }
    double peak = 0.0;
    for (double v : shape) peak = std::max(peak, std::fabs(v));
    // Noise could in principle cancel a narrow grain completely; a flat shape then stands in and
    // avoids dividing by zero.
    for (double& v : shape) v = peak > 0.0 ? v / peak : 1.0;
    return shape;
}

}  // namespace

std::vector<Click> add_clicks(StereoAudio& audio, const ClickOptions& options) {
    Rng rng(options.seed);
    std::vector<Click> clicks;
    const double spacing = options.rate_hz / options.clicks_per_second;
    const auto margin = static_cast<std::size_t>(edge_margin_s * options.rate_hz);
    const auto half = static_cast<std::size_t>(local_rms_half_s * options.rate_hz);
    // Quiet passages use at least 5 % of the channel's overall RMS, and never less than 1e-5, so a
    // click there does not shrink to nothing.
    const double floor_rms[2] = {std::max(1e-5, 0.05 * overall_rms(audio.left)),
                                 std::max(1e-5, 0.05 * overall_rms(audio.right))};
    // One click per slot, starting in the slot's first half, so two starts are at least about half
    // a spacing apart. At 2 clicks a second and 48 kHz a slot is 24000 samples.
    for (double slot = margin; slot + spacing + margin < audio.frames(); slot += spacing) {
        const auto start = static_cast<std::size_t>(slot + uniform(rng, 0.0, 0.5) * spacing);
        const std::size_t width = click_width(rng);
        const double level_db = uniform(rng, click_min_level_db, click_max_level_db);
        const double polarity = uniform(rng, 0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        const std::vector<double> shape = click_shape(rng, width, options.rate_hz);
        // Below 0.4 the click is on the left, from there to 0.8 on the right, and above that on
        // both.
        const double pick = uniform(rng, 0.0, 1.0);
        const double other_db = uniform(rng, -6.0, 0.0);
        for (std::size_t c = 0; c < 2; ++c) {
            const bool first = (pick < 0.4 && c == 0) || (pick >= 0.4 && pick < 0.8 && c == 1);
            const bool both = pick >= 0.8;
            if (!first && !both) continue;
            // A click on both channels is up to 6 dB weaker on the right, relative to each
            // channel's own level.
            const double channel_db = level_db + (both && c == 1 ? other_db : 0.0);
            std::vector<float>& x = audio.channel(c);
            const double ref = std::max(local_rms(x, start, half), floor_rms[c]);
            // A level of 20 dB makes the peak ten times the reference RMS.
            const double amplitude = polarity * ref * std::pow(10.0, channel_db / 20.0);
            // The ringing tail can outlast the room left, so it is cut at the end of the audio.
            const std::size_t end = std::min(x.size(), start + shape.size());
            std::size_t peak = start;
            for (std::size_t i = start; i < end; ++i) {
                x[i] += static_cast<float>(amplitude * shape[i - start]);
                // The peak is found in the shape rather than the mix, where the music could hide
                // it. The first of equal peaks is kept.
                if (std::fabs(shape[i - start]) > std::fabs(shape[peak - start])) peak = i;
            }
            // `end` includes the ringing, while `width` is the core alone.
            clicks.push_back({c, start, end, peak, width, channel_db});
        }
    }
    return clicks;
}

std::vector<Click> add_crackle(StereoAudio& audio, const CrackleOptions& options) {
    Rng rng(options.seed);
    // Levels are measured on this untouched copy; otherwise dense grains would raise the reference
    // for the ones after them.
    const StereoAudio clean = audio;
    const auto margin = static_cast<std::size_t>(edge_margin_s * options.rate_hz);
    const auto half = static_cast<std::size_t>(local_rms_half_s * options.rate_hz);
    const double floor_rms[2] = {std::max(1e-5, 0.05 * overall_rms(clean.left)),
                                 std::max(1e-5, 0.05 * overall_rms(clean.right))};
    // Gaps beyond the minimum spacing are exponential: a Poisson stream with
    // a dead time, at the asked mean rate.
    const double mean_gap = options.rate_hz / options.grains_per_second;
    // The distribution takes a rate, the inverse of the mean extra gap. Taking off the minimum
    // spacing keeps the total mean gap at mean_gap; the floor of 1 keeps the rate valid when more
    // grains are asked for than the spacing allows.
    std::exponential_distribution<double> extra_gap(1.0 / std::max(1.0, mean_gap - grain_min_spacing));
    std::vector<Click> grains;
    // Reserves room for the widest grain, so the mixing loop below needs no bounds check.
    for (double at = margin + extra_gap(rng); at + grain_max_width + margin < audio.frames();
         at += grain_min_spacing + extra_gap(rng)) {
        const auto start = static_cast<std::size_t>(at);
        const auto width = std::uniform_int_distribution<std::size_t>(1, grain_max_width)(rng);
        const std::vector<double> shape = grain_shape(rng, width);
        const double level_db = uniform(rng, grain_min_level_db, grain_max_level_db);
        const double polarity = uniform(rng, 0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        const double pick = uniform(rng, 0.0, 1.0);
        const double other_db = uniform(rng, -6.0, 0.0);
        // Found once before the channel loop, because the local level is measured around the peak
        // and both channels share the shape.
        const std::size_t peak = start + static_cast<std::size_t>(std::distance(
                                             shape.begin(), std::ranges::max_element(shape, {}, [](double v) {
                                                 return std::fabs(v);
                                             })));
        for (std::size_t c = 0; c < 2; ++c) {
            const bool both = pick >= 0.7;
            // Gives 35 % left, 35 % right and 30 % both: a pick of 0.2 passes for channel 0 and is
            // skipped for channel 1.
            if (!both && (pick < 0.35) != (c == 0)) continue;
            const double channel_db = level_db + (both && c == 1 ? other_db : 0.0);
            const double ref = std::max(local_rms(clean.channel(c), peak, half), floor_rms[c]);
            const double amplitude = polarity * ref * std::pow(10.0, channel_db / 20.0);
            std::vector<float>& x = audio.channel(c);
            for (std::size_t i = 0; i < width; ++i) x[start + i] += static_cast<float>(amplitude * shape[i]);
            grains.push_back({c, start, start + width, peak, width, channel_db});
        }
    }
    return grains;
}

}  // namespace lathe::bench
