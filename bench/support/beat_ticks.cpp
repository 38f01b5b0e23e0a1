/*
 * Builds test material with known answers: tempos are drawn until the two pulse checks accept one
 * or the draws run out, one decaying tick is laid over the music beat by beat, and random clicks
 * go on top. The positions are kept as lists to score against. A single generator feeds the tempo,
 * shape, gain, level, first beat and click seed in that order, so adding or moving a draw changes
 * what a given seed produces.
 */
#include "beat_ticks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lathe/protect.h"
#include "quality_score.h"
#include "random_draws.h"

namespace lathe::bench {
namespace {

constexpr double extended_lookahead_s = 2.0;  // the extended protection level's look-ahead
constexpr double edge_margin_s = 0.05;
constexpr double clicks_per_second = 2.0;
constexpr int tempo_draws = 1000;
// Further back than the protector's revolution test looks (two revolutions of
// the slowest record, widened for speed variation).
constexpr double revolution_test_reach_s = 4.0;

double rms(const StereoAudio& audio) {
    double power = 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        for (const float s : audio.channel(c)) power += static_cast<double>(s) * s;
    }
    return std::sqrt(power / std::max<std::size_t>(1, 2 * audio.frames()));
}

// A tick of unit peak: full height at once, then a resonance dying away to 1 %.
std::vector<double> tick_shape(Rng& rng, double rate_hz) {
    const double freq_hz = uniform(rng, 1500.0, 4000.0);
    const double tau = uniform(rng, 0.15e-3, 0.5e-3) * rate_hz;
    // The envelope reaches 1 % after tau * ln(100) samples: with tau at 24 samples (0.5 ms at 48
    // kHz) that is 110.5, so the shape holds 112.
    const auto length = static_cast<std::size_t>(std::ceil(tau * std::log(100.0))) + 1;
    std::vector<double> shape(length);
    for (std::size_t i = 0; i < length; ++i) {
        // A cosine starts at 1, so the first sample is the peak.
        shape[i] = std::exp(-static_cast<double>(i) / tau) * std::cos(2.0 * std::numbers::pi * freq_hz * i / rate_hz);
    }
    return shape;
}

// The ranges are half-open, and a gap of exactly region_margin_samples does not count as meeting.
bool meet(const Transient& tick, const Click& click) {
    return tick.start < click.end + region_margin_samples && click.start < tick.end + region_margin_samples;
}

}  // namespace

bool pulse_is_rhythmic(double period_s) {
    ProtectConfig config;
    config.lookahead = extended_lookahead_s;
    static const RhythmGrid grid(config);
    std::vector<double> offsets;
    // The period must be positive or the loop never ends. Beats behind are collected nearest first
    // and then reversed, so the whole list rises; the beat under test, at 0, is left out. A period
    // of 0.5 s gives ..., -1.0, -0.5, 0.5, 1.0, 1.5, 2.0.
    for (double at = -period_s; at >= -(config.history + config.hit_tolerance); at -= period_s) offsets.push_back(at);
    std::reverse(offsets.begin(), offsets.end());
    for (double at = period_s; at <= config.lookahead + config.hit_tolerance; at += period_s) offsets.push_back(at);
    return grid.score(offsets) > config.score_threshold;
}

bool pulse_meets_a_revolution(double period_s) {
    const ProtectConfig config;
    std::vector<double> offsets;
    for (double at = -period_s; at >= -revolution_test_reach_s; at -= period_s) offsets.push_back(at);
    std::reverse(offsets.begin(), offsets.end());
    return rotation_periodic(offsets, config.rotation_tolerance);
}

TickRecord tick_record(const StereoAudio& music, const TickOptions& options) {
    Rng rng(options.seed);
    TickRecord record;
    int draws = 0;
    // Stops after 1000 tempos and keeps the last one, accepted or not.
    do {
        record.bpm = uniform(rng, tick_min_bpm, tick_max_bpm);
    } while ((!pulse_is_rhythmic(60.0 / record.bpm) || pulse_meets_a_revolution(60.0 / record.bpm)) &&
             ++draws < tempo_draws);
    const double period = options.rate_hz * 60.0 / record.bpm;
    const std::vector<double> shape = tick_shape(rng, options.rate_hz);
    const double gain[2] = {1.0, uniform(rng, 0.8, 1.0)};
    const double amplitude = rms(music) * std::pow(10.0, uniform(rng, 6.0, 18.0) / 20.0);
    const auto margin = static_cast<std::size_t>(edge_margin_s * options.rate_hz);
    // The rhythm test wants the beats of its whole window, back and ahead; an
    // excerpt's first and last seconds lack them, so their ticks are not scored.
    const ProtectConfig config;
    const double judged_from = (config.history + config.hit_tolerance) * options.rate_hz;
    // Computed as a double so that a short excerpt goes negative instead of wrapping; its ticks
    // are still mixed in, but none is listed.
    const double judged_to = static_cast<double>(music.frames()) - (extended_lookahead_s + config.hit_tolerance) * options.rate_hz;
    record.ticked = music;
    std::vector<Transient> ticks;
    // The position stays fractional and is rounded per tick, so rounding does not build up into
    // tempo drift. The end condition keeps the writes below inside the channel.
    for (double at = margin + uniform(rng, 0.0, period); at + shape.size() + margin < music.frames(); at += period) {
        const auto start = static_cast<std::size_t>(std::lround(at));
        for (std::size_t c = 0; c < 2; ++c) {
            std::vector<float>& x = record.ticked.channel(c);
            for (std::size_t i = 0; i < shape.size(); ++i) x[start + i] += static_cast<float>(gain[c] * amplitude * shape[i]);
        }
        if (at >= judged_from && at <= judged_to) ticks.push_back({start, start + shape.size()});
    }
    record.audio = record.ticked;
    const std::vector<Click> clicks =
        add_clicks(record.audio, {.rate_hz = options.rate_hz, .clicks_per_second = clicks_per_second,
                                  .seed = rng()});
    std::ranges::copy_if(ticks, std::back_inserter(record.ticks), [&](const Transient& t) {
        return std::ranges::none_of(clicks, [&](const Click& c) { return meet(t, c); });
    });
    std::ranges::copy_if(clicks, std::back_inserter(record.clicks), [&](const Click& c) {
        return std::ranges::none_of(ticks, [&](const Transient& t) { return meet(t, c); });
    });
    return record;
}

}  // namespace lathe::bench
