// Rhythm grid scoring and the rotation check of percussion protection.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "lathe/protect.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"
#include "lathe/saturate.h"

namespace lathe {
namespace {

// One revolution of a record at 33 1/3, 45 and 78 rpm.
constexpr std::array<double, 3> rotation_periods_s = {1.8, 4.0 / 3.0, 10.0 / 13.0};

// A repeating defect may drift 2 % from the nominal rotation period
// (turntable speed error and wow).
constexpr double band_lo_rel = 0.98;
// For the 1.8 s revolution the two factors give a band from 1.764 s to 1.836 s.
constexpr double band_hi_rel = 1.02;

// The distance is relative to the rotation period: with an exclusion of 0.03, 1.85 s is near 1.8 s
// (0.028). The negated comparison makes a NaN period count as near, so it is left out of the grid;
// an exclusion of 0 removes no ordinary period.
bool near_rotation_period(double period_s, double exclusion_rel) noexcept {
    return std::any_of(rotation_periods_s.begin(), rotation_periods_s.end(), [&](double r) {
        return !(std::fabs(period_s - r) / r >= exclusion_rel);
    });
}

// Score of one period from its on-beat and off-beat hit counts; it falls
// with every off-beat hit.
double period_score(std::uint64_t on_beat, std::uint64_t off_beat) noexcept {
    // Off-beat points are probed three per beat, hence the division by 3. The added 1 avoids
    // dividing by zero without hits and holds down scores resting on few: 2 on-beat hits give
    // 1.15, 8 give 2.67, and 8 with 3 off-beat hits give 2.21.
    const double on = static_cast<double>(on_beat);
    const double off = static_cast<double>(off_beat) / 3.0;
    return (on - off) / std::sqrt(on + off + 1.0);
}

bool any_in_band(std::span<const double> offsets_s, double lo_s, double hi_s,
                 auto&& matches) noexcept {
    return std::any_of(offsets_s.begin(), offsets_s.end(), [&](double c) {
        return c >= lo_s && c <= hi_s && matches(c);
    });
}

}  // namespace

// Builds flat tables with one row per kept period and one column per multiplier, so beat j of
// period i sits at i * multipliers_.size() + j. All three beat loops rely on this layout.
RhythmGrid::RhythmGrid(const ProtectConfig& config)
    : hit_tolerance_s_(config.hit_tolerance), min_beats_(config.min_beats) {
    if (config.periods < 1) {
        stop_program("RhythmGrid: a grid needs at least one period");
    }
    // Periods evenly spaced on a logarithmic scale, both ends included exactly.
    const double a = std::log(config.min_period);
    const double b = std::log(config.max_period);
    for (std::uint64_t j = 0; j < config.periods; ++j) {
        double period_s;
        // A single period would make the spacing formula divide by zero.
        if (config.periods == 1) {
            period_s = std::exp(a);
        } else if (j == config.periods - 1) {
            period_s = std::exp(b);
        } else {
            // Equal steps in the logarithm are equal ratios: three periods from 0.25 s to 1 s are
            // 0.25, 0.5 and 1.
            period_s = std::exp(a + static_cast<double>(j) * (b - a) /
                                        static_cast<double>(config.periods - 1));
        }
        // A beat at a rotation period cannot be told from a groove defect.
        if (!near_rotation_period(period_s, config.rotation_exclusion)) periods_s_.push_back(period_s);
    }

    // The shortest period fits the most beats into the window, so its multipliers cover the longer
    // ones too. If every period was excluded, infinity makes both quotients 0.
    const double shortest_s =
        periods_s_.empty() ? std::numeric_limits<double>::infinity() : periods_s_.front();
    const std::int64_t before = to_i64_saturating(config.history / shortest_s) + 1;
    const std::int64_t after = to_i64_saturating(config.lookahead / shortest_s) + 1;
    for (std::int64_t k = -before; k <= after; ++k) {
        // Multiplier 0 is the candidate itself, whose own transient is not among the offsets, so
        // it is no beat to look for.
        if (k != 0) multipliers_.push_back(k);
    }

    for (double period_s : periods_s_) {
        std::uint64_t count = 0;
        for (std::int64_t k : multipliers_) {
            const double beat_s = static_cast<double>(k) * period_s;
            // Both window ends count. With a period of 0.5 s, a history of 2 s and a look-ahead of
            // 1 s, six beats are inside: four before and two after.
            const bool inside = -config.history <= beat_s && beat_s <= config.lookahead;
            beat_offsets_s_.push_back(beat_s);
            in_window_.push_back(inside ? 1 : 0);
            count += inside ? 1 : 0;
        }
        beats_in_window_.push_back(count);
    }
}

// Tells whether the offset nearest to the point is closer than the tolerance. The offsets must
// ascend; the caller keeps the cursor between points and starts it at 0 for each period.
bool RhythmGrid::hit(std::span<const double> offsets_s, double point_s, std::size_t& cursor) const noexcept {
    if (offsets_s.empty()) return false;
    // Move the cursor to the first offset not below the point. The points of
    // one period come in ascending order, so this is a short walk where a
    // bisection per point would cost log(offsets) every time.
    while (cursor > 0 && offsets_s[cursor - 1] >= point_s) --cursor;
    while (cursor < offsets_s.size() && offsets_s[cursor] < point_s) ++cursor;
    // Past either end of the offsets both indices fall on the one existing neighbour. The early
    // return for an empty list keeps `cursor - 1` from wrapping.
    const std::size_t upper = cursor == offsets_s.size() ? cursor - 1 : cursor;
    const std::size_t lower = cursor == 0 ? cursor : cursor - 1;
    const double distance_s = std::min(std::fabs(offsets_s[upper] - point_s), std::fabs(offsets_s[lower] - point_s));
    return distance_s < hit_tolerance_s_;
}

// Gives up with no value as soon as more than `max_misses` beats are unmatched. Beats outside the
// window are neither hits nor misses.
std::optional<std::uint64_t> RhythmGrid::on_beat_hits(std::span<const double> offsets_s, std::size_t period,
                                                      std::uint64_t max_misses) const noexcept {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::size_t cursor = 0;
    const std::size_t beats = multipliers_.size();
    for (std::size_t j = period * beats; j < (period + 1) * beats; ++j) {
        if (!in_window_[j]) continue;
        if (hit(offsets_s, beat_offsets_s_[j], cursor)) {
            ++hits;
        } else if (++misses > max_misses) {
            return std::nullopt;
        }
    }
    return hits;
}

std::uint64_t RhythmGrid::off_beat_hits(std::span<const double> offsets_s, std::size_t period,
                                        std::int64_t max_hits) const noexcept {
    std::uint64_t hits = 0;
    std::size_t cursor = 0;
    const std::size_t beats = multipliers_.size();
    const double period_s = periods_s_[period];
    for (std::size_t j = period * beats; j < (period + 1) * beats; ++j) {
        if (!in_window_[j]) continue;
        for (double fraction : {0.25, 0.5, 0.75}) {
            // `hits` rises only when the point is hit, as && skips the increment otherwise.
            // Counting stops at one above the limit, enough to show it was passed; a limit of -1
            // stops at the first hit.
            if (hit(offsets_s, beat_offsets_s_[j] + period_s * fraction, cursor) &&
                static_cast<std::int64_t>(++hits) > max_hits) {
                return hits;
            }
        }
    }
    return hits;
}

// The full score without early exits; minus infinity means that no period has enough beats in the
// window.
double RhythmGrid::score(std::span<const double> offsets_s) const noexcept {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < periods_s_.size(); ++i) {
        if (beats_in_window_[i] < min_beats_) continue;
        // No count of misses exceeds UINT64_MAX, so a value is present.
        const std::uint64_t on = *on_beat_hits(offsets_s, i, UINT64_MAX);
        const std::uint64_t off = off_beat_hits(offsets_s, i, INT64_MAX);
        best = std::max(best, period_score(on, off));
    }
    return best;
}

std::size_t RhythmGrid::memory_bytes() const noexcept {
    return sizeof(RhythmGrid) + heap_bytes(periods_s_) + heap_bytes(multipliers_) + heap_bytes(beat_offsets_s_) +
           heap_bytes(in_window_) + heap_bytes(beats_in_window_);
}

// Turns the threshold into whole-number limits that let `exceeds` stop early. With a threshold of
// 2, five on-beat hits pass alone (2.04) but not with one off-beat hit (1.85), so their limit is
// 0. Four reach only 1.79 and keep -1, so `min_on_beat` is 5, or most_beats + 1 if nothing passes.
ScoreBar RhythmGrid::bar(double threshold) const {
    const std::uint64_t most_beats =
        beats_in_window_.empty() ? 0 : *std::max_element(beats_in_window_.begin(), beats_in_window_.end());
    ScoreBar bar{threshold, most_beats + 1, std::vector<std::int64_t>(most_beats + 1, -1)};
    // Every pair of counts a period can produce, scored exactly as `score` does.
    for (std::uint64_t on = 0; on <= most_beats; ++on) {
        for (std::uint64_t off = 0; off <= 3 * most_beats; ++off) {
            // The score falls as `off` grows, so the last value written is the largest that still
            // passes.
            if (period_score(on, off) > threshold) bar.max_off_beat[on] = static_cast<std::int64_t>(off);
        }
        if (bar.max_off_beat[on] >= 0) bar.min_on_beat = std::min(bar.min_on_beat, on);
    }
    return bar;
}

// Gives the same answer as comparing `score` with the threshold, but leaves a period once its
// limits rule it out.
bool RhythmGrid::exceeds(std::span<const double> offsets_s, const ScoreBar& bar) const noexcept {
    for (std::size_t i = 0; i < periods_s_.size(); ++i) {
        const std::uint64_t beats = beats_in_window_[i];
        // The second test also keeps the subtraction below from wrapping. A period with 6 beats
        // and a minimum of 5 may miss one.
        if (beats < min_beats_ || beats < bar.min_on_beat) continue;
        const std::optional<std::uint64_t> on = on_beat_hits(offsets_s, i, beats - bar.min_on_beat);
        if (!on) continue;
        const std::uint64_t off = off_beat_hits(offsets_s, i, bar.max_off_beat[*on]);
        // A count cut short is one above its limit and so fails here, just as the full count
        // would.
        if (period_score(*on, off) > bar.threshold) return true;
    }
    return false;
}

// One other event a revolution away is not enough; a second must continue the same spacing. That
// spacing is compared with `a` rather than the nominal period, so a steady speed error is
// tolerated: -1.81 s pairs with about -3.62 s or +1.81 s.
bool rotation_periodic(std::span<const double> offsets_s, double tolerance_s) noexcept {
    for (double r : rotation_periods_s) {
        for (double a : offsets_s) {
            // An event about one revolution earlier ...
            if (!(a >= -band_hi_rel * r && a <= -band_lo_rel * r)) continue;
            // ... continued by one two revolutions earlier ...
            if (any_in_band(offsets_s, -2.0 * band_hi_rel * r, -2.0 * band_lo_rel * r,
                            [&](double c) { return std::fabs(c - 2.0 * a) < tolerance_s; })) {
                return true;
            }
            // ... or mirrored by one a revolution later.
            if (any_in_band(offsets_s, band_lo_rel * r, band_hi_rel * r,
                            [&](double c) { return std::fabs(c + a) < tolerance_s; })) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace lathe
