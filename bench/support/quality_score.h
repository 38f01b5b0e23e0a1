#pragma once
// One way of scoring a click-repair system against the clean original, used
// alike for the engine, for its peer filter and for tuning the engine on
// validation material.
//
// Clicks: the squared error against the clean signal over the click's region
// (the click +- 48 samples), before and after repair. A click counts as found
// when that error falls to a quarter or less, and as made worse when it grows;
// it was left untouched when no sample of its region changed.
// Clean material: every run of changed samples is a false alarm.
#include <array>
#include <cstddef>
#include <vector>

#include "quality_defects.h"

namespace lathe::bench {

inline constexpr std::size_t region_margin_samples = 48;
static_assert(grain_min_spacing >= 2 * region_margin_samples + grain_max_width);
inline constexpr double found_error_share = 0.25;
// Clicks at least this loud against the local RMS should all be found.
inline constexpr double loud_level_db = -20.0;

// Bins of the click table: width 1, 4-23, 24-239 samples; level below -10,
// -10 to 0, 0 dB and above.
inline constexpr std::size_t width_bins = 3;
inline constexpr std::size_t level_bins = 3;
std::size_t width_bin(std::size_t width) noexcept;
std::size_t level_bin(double level_db) noexcept;
// Bins of the clean signal's own loudness (RMS over +-10 ms around the
// click's peak): below -45, -45 to -30, -30 to -18, -18 dBFS and above.
inline constexpr std::size_t loudness_bins = 4;
std::size_t loudness_bin(double dbfs) noexcept;

// The clicks of one bin together.
struct ClickBin {
    std::size_t clicks = 0;
    std::size_t found = 0;
    std::size_t worse = 0;
    std::size_t untouched = 0;
    double error_before = 0.0;
    double error_after = 0.0;

    void add(double before, double after, bool touched) noexcept;
    void add(const ClickBin& other) noexcept;
    double found_percent() const noexcept;
    double worse_percent() const noexcept;
    double untouched_percent() const noexcept;
    // Change of the bin's total click-region error in dB (negative: smaller).
    double change_db() const noexcept;
};

struct ClickTally {
    std::array<std::array<ClickBin, level_bins>, width_bins> bins{};
    std::array<ClickBin, loudness_bins> loudness{};
    ClickBin loud;  // clicks at or above loud_level_db
    ClickBin all;

    // Scores every click of `clicks`, which were added to `clean` to make the
    // input that `repaired` is a system's output for.
    void add(const StereoAudio& clean, const StereoAudio& defective, const StereoAudio& repaired,
             const std::vector<Click>& clicks, double rate_hz);
    void add(const ClickTally& other) noexcept;
};

// How far a sample must move before it counts as changed. The engine passes
// what it does not repair bit for bit, so any change counts; a filter that
// rewrites every sample (by about 1 % of the local RMS on clean music) counts
// only beyond 30 % of the input's RMS over +-10 ms.
enum class ChangeRule { any, beyond_local_rms };

struct CleanTally {
    std::size_t alarms = 0;
    std::size_t touched = 0;
    std::size_t samples = 0;
    double minutes = 0.0;

    // Counts what a system changed in clean input (runs of changed samples
    // closer than 64 samples are one alarm).
    void add(const StereoAudio& clean, const StereoAudio& output, ChangeRule rule, double rate_hz);
    void add(const CleanTally& other) noexcept;
    double alarms_per_minute() const noexcept;
    double touched_percent() const noexcept;
};

// Total error against the clean signal over whole recordings, before and
// after repair.
struct RecordError {
    double before = 0.0;
    double after = 0.0;

    void add(const StereoAudio& clean, const StereoAudio& defective, const StereoAudio& repaired) noexcept;
    void add(const RecordError& other) noexcept;
    double change_db() const noexcept;
};

// The rhythmic transients a system changed anything in (a region touched).
struct TransientTally {
    std::size_t transients = 0;
    std::size_t touched = 0;

    void add(const StereoAudio& input, const StereoAudio& output, const std::vector<Transient>& found_in,
             ChangeRule rule, double rate_hz);
    void add(const TransientTally& other) noexcept;
    double touched_percent() const noexcept;
};

// A region that reaches more than this many samples past every defect of its
// channel runs over music with nothing to repair: an audible dropout.
inline constexpr std::size_t region_reach_samples = 32;

// The regions a system formed, as runs of consecutive changed samples of one
// channel, against the defects it was given.
struct RegionTally {
    std::size_t regions = 0;
    std::size_t beyond = 0;  // regions reaching past every defect by more than region_reach_samples
    std::size_t longest = 0;

    void add(const StereoAudio& input, const StereoAudio& output, const std::vector<Click>& defects, ChangeRule rule,
             double rate_hz);
    void add(const RegionTally& other) noexcept;
};

}  // namespace lathe::bench
