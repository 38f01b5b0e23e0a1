/*
 * Turns a repair system's output into tallies by comparing sample arrays of matching length. Click
 * and whole-record scores measure squared error against the clean signal; the clean-music,
 * transient and region tallies instead ask `ChangeTest` which samples differ from the system's
 * input under a `ChangeRule`. Each `add` accumulates raw counts and sums, and percentages and
 * decibels are worked out only when asked for. Recordings can therefore be tallied apart and
 * merged through the other `add` without averaging averages.
 */
#include "quality_score.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lathe::bench {
namespace {

constexpr double local_rms_half_s = 0.010;
constexpr double level_edges_db[level_bins - 1] = {-10.0, 0.0};
constexpr double loudness_edges_dbfs[loudness_bins - 1] = {-45.0, -30.0, -18.0};
constexpr double peer_touch_share = 0.3;
// Keeps the threshold above zero in digital silence, where the RMS share alone would count the
// faintest residue as a change. At a local RMS of 0.1 the limit is 0.03001.
constexpr double peer_touch_floor = 1e-5;
constexpr std::size_t alarm_gap_samples = 64;

// Counts the edges at or below `value`, so the edges must ascend and a value on an edge belongs to
// the upper bin: a level of -10 dB gives bin 1, -10.1 gives bin 0.
template <std::size_t N>
std::size_t bin_above(const double (&edges)[N], double value) noexcept {
    std::size_t b = 0;
    while (b < N && value >= edges[b]) ++b;
    return b;
}

double squared_error(const std::vector<float>& x, const std::vector<float>& clean, std::size_t lo,
                     std::size_t hi) noexcept {
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
        const double d = static_cast<double>(x[i]) - clean[i];
        sum += d * d;
    }
    return sum;
}

// `centre` must lie inside `x`. The window is cut at the ends of the signal and divided by the
// samples it really holds; the 1e-30 turns digital silence into -300 dB instead of minus infinity.
double rms_dbfs(const std::vector<float>& x, std::size_t centre, std::size_t half) noexcept {
    const std::size_t lo = centre > half ? centre - half : 0;
    const std::size_t hi = std::min(x.size(), centre + half + 1);
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(hi - lo) + 1e-30);
}

// RMS over +-`half` samples around every sample of `x`.
std::vector<float> running_rms(const std::vector<float>& x, std::size_t half) {
    // Prefix sums: `power[i]` is the energy of the samples before i, so each window costs one
    // subtraction however wide it is. They are doubles so that quiet passages late in a long
    // recording keep their precision.
    std::vector<double> power(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) power[i + 1] = power[i] + static_cast<double>(x[i]) * x[i];
    std::vector<float> rms(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(x.size(), i + half + 1);
        rms[i] = static_cast<float>(std::sqrt((power[hi] - power[lo]) / static_cast<double>(hi - lo)));
    }
    return rms;
}

double percent(std::size_t part, std::size_t whole) noexcept {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The inputs are squared errors, hence 10 and not 20 times the logarithm: from 4 to 1 is about -6
// dB. The clamps keep a perfect repair finite and make zero against zero come out as 0 dB.
double change_db(double before, double after) noexcept {
    return 10.0 * std::log10(std::max(after, 1e-30) / std::max(before, 1e-30));
}

// Which samples of one channel a system changed, by a ChangeRule.
class ChangeTest {
public:
    // Keeps references, so both channels must outlive the test. The RMS comes from the input
    // alone, so the output under test cannot shift its own threshold; under `any` it is not
    // computed and `rms_` stays empty.
    ChangeTest(const std::vector<float>& in, const std::vector<float>& out, ChangeRule rule, double rate_hz)
        : in_(in), out_(out), rule_(rule),
          rms_(rule == ChangeRule::any ? std::vector<float>{}
                                        : running_rms(in, static_cast<std::size_t>(local_rms_half_s * rate_hz))) {}

    bool operator()(std::size_t i) const noexcept {
        const double deviation = std::fabs(static_cast<double>(out_[i]) - in_[i]);
        return rule_ == ChangeRule::any ? deviation != 0.0
                                        : deviation > peer_touch_floor + peer_touch_share * rms_[i];
    }

private:
    const std::vector<float>& in_;
    const std::vector<float>& out_;
    ChangeRule rule_;
    std::vector<float> rms_;
};

}  // namespace

std::size_t width_bin(std::size_t width) noexcept {
    return width < click_min_width ? 0 : width < pop_min_width ? 1 : 2;
}

std::size_t level_bin(double level_db) noexcept { return bin_above(level_edges_db, level_db); }

std::size_t loudness_bin(double dbfs) noexcept { return bin_above(loudness_edges_dbfs, dbfs); }

// `touched` and the comparisons add as 0 or 1. With an error of 8 before, 2 after counts as found,
// 9 as worse, and 3 as neither.
void ClickBin::add(double before, double after, bool touched) noexcept {
    ++clicks;
    found += after <= found_error_share * before;
    worse += after > before;
    untouched += !touched;
    error_before += before;
    error_after += after;
}

void ClickBin::add(const ClickBin& other) noexcept {
    clicks += other.clicks;
    found += other.found;
    worse += other.worse;
    untouched += other.untouched;
    error_before += other.error_before;
    error_after += other.error_after;
}

double ClickBin::found_percent() const noexcept { return percent(found, clicks); }

double ClickBin::worse_percent() const noexcept { return percent(worse, clicks); }

double ClickBin::untouched_percent() const noexcept { return percent(untouched, clicks); }

// The `bench::` is needed because the member's name hides the free function. The ratio is of
// summed errors, so clicks with large errors weigh most.
double ClickBin::change_db() const noexcept { return bench::change_db(error_before, error_after); }

void ClickTally::add(const StereoAudio& clean, const StereoAudio& defective, const StereoAudio& repaired,
                     const std::vector<Click>& clicks, double rate_hz) {
    const auto half = static_cast<std::size_t>(local_rms_half_s * rate_hz);
    for (const Click& click : clicks) {
        const std::vector<float>& reference = clean.channel(click.channel);
        // Compared before subtracting because the indices are unsigned and would wrap near the
        // start. A click over 1000 to 1010 is scored over 952 to 1058.
        const std::size_t lo = click.start > region_margin_samples ? click.start - region_margin_samples : 0;
        const std::size_t hi = std::min(reference.size(), click.end + region_margin_samples);
        const std::vector<float>& in = defective.channel(click.channel);
        const std::vector<float>& out = repaired.channel(click.channel);
        const double before = squared_error(in, reference, lo, hi);
        const double after = squared_error(out, reference, lo, hi);
        // An exact comparison that takes no `ChangeRule`: a single sample with a different value
        // makes the click touched.
        const bool touched = !std::equal(in.begin() + lo, in.begin() + hi, out.begin() + lo);
        bins[width_bin(click.width)][level_bin(click.level_db)].add(before, after, touched);
        // Loudness is measured on the clean signal, so the click's own energy cannot move it into
        // a louder bin.
        loudness[loudness_bin(rms_dbfs(reference, click.peak, half))].add(before, after, touched);
        if (click.level_db >= loud_level_db) loud.add(before, after, touched);
        all.add(before, after, touched);
    }
}

void ClickTally::add(const ClickTally& other) noexcept {
    for (std::size_t w = 0; w < width_bins; ++w) {
        for (std::size_t l = 0; l < level_bins; ++l) bins[w][l].add(other.bins[w][l]);
    }
    for (std::size_t b = 0; b < loudness_bins; ++b) loudness[b].add(other.loudness[b]);
    loud.add(other.loud);
    all.add(other.all);
}

void CleanTally::add(const StereoAudio& clean, const StereoAudio& output, ChangeRule rule, double rate_hz) {
    for (std::size_t c = 0; c < 2; ++c) {
        const ChangeTest changed(clean.channel(c), output.channel(c), rule, rate_hz);
        // Starts empty for each channel, so a change on both channels at once gives two alarms. It
        // is optional because index 0 is a valid position.
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < clean.frames(); ++i) {
            if (!changed(i)) continue;
            ++touched;
            // `last` follows every changed sample, so the gap is measured from the latest change,
            // not from the alarm's start: changes at 100 and 164 are one alarm, at 100 and 165
            // two.
            if (!last || i - *last > alarm_gap_samples) ++alarms;
            last = i;
        }
    }
    // Samples count both channels, to match `touched`; minutes count the recording's duration
    // once.
    samples += 2 * clean.frames();
    minutes += static_cast<double>(clean.frames()) / rate_hz / 60.0;
}

void CleanTally::add(const CleanTally& other) noexcept {
    alarms += other.alarms;
    touched += other.touched;
    samples += other.samples;
    minutes += other.minutes;
}

double CleanTally::alarms_per_minute() const noexcept {
    return static_cast<double>(alarms) / std::max(minutes, 1e-9);
}

double CleanTally::touched_percent() const noexcept { return percent(touched, samples); }

void RecordError::add(const StereoAudio& clean, const StereoAudio& defective, const StereoAudio& repaired) noexcept {
    for (std::size_t c = 0; c < 2; ++c) {
        before += squared_error(defective.channel(c), clean.channel(c), 0, clean.frames());
        after += squared_error(repaired.channel(c), clean.channel(c), 0, clean.frames());
    }
}

void RecordError::add(const RecordError& other) noexcept {
    before += other.before;
    after += other.after;
}

double RecordError::change_db() const noexcept { return bench::change_db(before, after); }

void TransientTally::add(const StereoAudio& input, const StereoAudio& output, const std::vector<Transient>& found_in,
                         ChangeRule rule, double rate_hz) {
    // Built once per call, since under `beyond_local_rms` each test runs over its whole channel to
    // get the RMS.
    const ChangeTest changed[2] = {{input.left, output.left, rule, rate_hz}, {input.right, output.right, rule, rate_hz}};
    for (const Transient& t : found_in) {
        bool hit = false;
        // Stops at the first change in either channel. A transient that starts past the end of the
        // input is still counted, as untouched.
        for (std::size_t i = t.start; i < std::min(t.end, input.frames()) && !hit; ++i) hit = changed[0](i) || changed[1](i);
        ++transients;
        touched += hit;
    }
}

void TransientTally::add(const TransientTally& other) noexcept {
    transients += other.transients;
    touched += other.touched;
}

double TransientTally::touched_percent() const noexcept { return percent(touched, transients); }

void RegionTally::add(const StereoAudio& input, const StereoAudio& output, const std::vector<Click>& defects,
                      ChangeRule rule, double rate_hz) {
    for (std::size_t c = 0; c < 2; ++c) {
        // Where a region may reach: every defect of the channel, widened.
        std::vector<std::uint8_t> near(input.frames(), 0);
        for (const Click& d : defects) {
            if (d.channel != c) continue;
            // Marks the defect and its reach on both sides: one over 1000 to 1010 marks 968 up to,
            // but not including, 1042. Overlapping marks merge, so a region bridging two close
            // defects is not beyond.
            const std::size_t lo = d.start > region_reach_samples ? d.start - region_reach_samples : 0;
            const std::size_t hi = std::min(input.frames(), d.end + region_reach_samples);
            std::fill(near.begin() + static_cast<std::ptrdiff_t>(lo), near.begin() + static_cast<std::ptrdiff_t>(hi), 1);
        }
        const ChangeTest changed(input.channel(c), output.channel(c), rule, rate_hz);
        for (std::size_t i = 0; i < input.frames();) {
            if (!changed(i)) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            bool far = false;
            // One changed sample outside the marks is enough to make the region `far`. A single
            // unchanged sample ends the region; there is no gap tolerance as in `CleanTally`.
            for (; i < input.frames() && changed(i); ++i) far = far || !near[i];
            ++regions;
            beyond += far;
            longest = std::max(longest, i - start);
        }
    }
}

void RegionTally::add(const RegionTally& other) noexcept {
    regions += other.regions;
    beyond += other.beyond;
    // A maximum, unlike the counts, which add up.
    longest = std::max(longest, other.longest);
}

}  // namespace lathe::bench
