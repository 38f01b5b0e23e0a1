#pragma once
// Percussion protection. Drum hits look like clicks to the detector, so every
// region the engine would repair becomes a candidate here, and the protector
// later decides per candidate whether to repair it or leave it alone: it is
// left alone when it sits on a steady beat of similar transients, unless the
// transients repeat once per revolution of the record, which marks a damaged
// groove rather than music.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "lathe/model.h"
#include "lathe/post.h"
#include "lathe/ring.h"

namespace lathe {

// Settings of the protector, one record per protection level; the defaults
// are those of the standard level.
struct ProtectConfig {
    // The rhythm test ignores events whose level differs from the candidate's
    // by more than this many dB; absent means no level gate.
    std::optional<double> level_tolerance = 10.0;
    double history = 3.0;          // s the rhythm test looks back
    double lookahead = 1.0;        // s the rhythm test looks ahead
    double hit_tolerance = 0.008;  // s, widens the rhythm window; grid hit tolerance
    double min_period = 0.15;      // s, shortest beat period of the grid
    double max_period = 0.9;       // s, longest beat period of the grid
    std::uint64_t periods = 120;   // grid periods before exclusion, at least 1
    double score_threshold = 2.5;  // grid score above this is rhythmic
    std::uint64_t min_beats = 4;   // periods with fewer in-window beats are skipped
    double rotation_exclusion = 0.025;  // relative distance to a rotation period
    double rotation_tolerance = 0.0005; // s, match tolerance of the rotation veto
    double energy_half_width = 0.01;    // s, level measuring window half-width
    double coincidence = 0.01;     // s, protect neighbours of rhythmic candidates; <= 0 disables
    float event_threshold = 2.75f; // upper threshold of the protector's own event detector
    bool rotation_veto = true;
};

// A transient found by the protector's own event detector.
struct Event {
    std::uint64_t pos = 0;  // input position of its strongest logit
    double level = 0.0;     // dB around pos
};

enum class Rhythm : std::uint8_t { unknown, no, yes };

// A region the engine would repair, in input positions (end exclusive).
struct Candidate {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t peak = 0;  // input position of its strongest logit
    double level = 0.0;      // dB around peak
    Rhythm rhythmic = Rhythm::unknown;
};

// The verdict on one candidate.
struct Decision {
    std::size_t channel = 0;  // 0 left, 1 right
    std::uint64_t start = 0;  // input positions, end exclusive
    std::uint64_t end = 0;
    bool repair = false;  // false: the candidate is protected and left untouched
    bool forced = false;  // taken before its time (full ring or output deadline)

    friend bool operator==(const Decision&, const Decision&) = default;
};

// The engine collects at most this many decisions per call of `decide`, in
// fixed storage, so that collecting them never allocates on the audio thread.
inline constexpr std::size_t decisions_capacity = 256;
using Decisions = Ring<Decision, decisions_capacity>;

// One logit can finish two candidates that are both decided early (a full
// candidate ring twice over), so `on_score` returns up to two decisions.
using ForcedDecisions = Ring<Decision, 2>;

// Level in dB of one channel's input around an input position:
// energy(channel, centre, half_width_samples). A non-owning reference to a
// callable that must outlive the call it is passed to.
class EnergyCallback {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, EnergyCallback> &&
                 std::is_invocable_r_v<double, F&, std::size_t, std::uint64_t, std::uint64_t>)
    EnergyCallback(F&& f) noexcept  // NOLINT: implicit by design, like a function reference
        : context_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* c, std::size_t ch, std::uint64_t centre, std::uint64_t half) {
              return static_cast<double>((*static_cast<std::remove_reference_t<F>*>(c))(ch, centre, half));
          }) {}

    double operator()(std::size_t channel, std::uint64_t centre, std::uint64_t half) const {
        return call_(context_, channel, centre, half);
    }

private:
    void* context_;
    double (*call_)(void*, std::size_t, std::uint64_t, std::uint64_t);
};

// The hit counts with which one grid period scores above a threshold, so
// that a period can be given up as soon as it cannot get there.
struct ScoreBar {
    double threshold = 0.0;
    std::uint64_t min_on_beat = 0;  // fewer on-beat hits never get there
    // Per on-beat hit count: the most off-beat hits that still get there
    // (each off-beat hit lowers the score); -1 when none do.
    std::vector<std::int64_t> max_off_beat;
};

// A grid of beat periods against which the event offsets around a candidate
// are scored. Built once per protector; read only afterwards.
class RhythmGrid {
public:
    // Reads min_period, max_period, history, lookahead, hit_tolerance,
    // rotation_exclusion, periods (at least 1) and min_beats.
    explicit RhythmGrid(const ProtectConfig& config);

    // Best beat score over the periods with at least min_beats in-window beats,
    // for event offsets in seconds relative to the candidate, sorted ascending;
    // minus infinity when no period qualifies.
    double score(std::span<const double> offsets_s) const noexcept;
    // The bar for `exceeds` at a threshold; built once, it allocates.
    ScoreBar bar(double threshold) const;
    // Whether score(offsets_s) > bar.threshold, without scoring every period
    // in full: it stops at the first period above the threshold and gives up
    // on a period as soon as its counts fall short of the bar.
    bool exceeds(std::span<const double> offsets_s, const ScoreBar& bar) const noexcept;

    std::span<const double> periods_s() const noexcept { return periods_s_; }
    std::span<const std::int64_t> multipliers() const noexcept { return multipliers_; }
    std::uint64_t beats_in_window(std::size_t period_index) const noexcept {
        return beats_in_window_[period_index];
    }
    // Bytes of the grid and its tables.
    std::size_t memory_bytes() const noexcept;

private:
    // Whether an offset lies strictly closer to the point than the hit
    // tolerance; `cursor` carries the search position from point to point.
    bool hit(std::span<const double> offsets_s, double point_s, std::size_t& cursor) const noexcept;
    // On-beat hits of a period; nothing once more than max_misses beats miss.
    std::optional<std::uint64_t> on_beat_hits(std::span<const double> offsets_s, std::size_t period,
                                              std::uint64_t max_misses) const noexcept;
    // Off-beat hits of a period, counted until they pass max_hits.
    std::uint64_t off_beat_hits(std::span<const double> offsets_s, std::size_t period,
                                std::int64_t max_hits) const noexcept;

    std::vector<double> periods_s_;
    std::vector<std::int64_t> multipliers_;
    std::vector<double> beat_offsets_s_;     // period-major: [period][multiplier]
    std::vector<std::uint8_t> in_window_;    // same layout
    std::vector<std::uint64_t> beats_in_window_;
    double hit_tolerance_s_;
    std::uint64_t min_beats_;
};

// True when the event offsets (seconds relative to the candidate, any order)
// repeat at the period of a record's rotation (33 1/3, 45 or 78 rpm).
bool rotation_periodic(std::span<const double> offsets_s, double tolerance_s) noexcept;

class Protector {
public:
    static constexpr std::size_t score_history_len = 16384;
    static constexpr std::size_t event_ring_capacity = 8192;
    static constexpr std::size_t candidate_ring_capacity = 4096;
    static constexpr std::size_t decided_history_capacity = 256;

    // Allocates every buffer; m is the decimation factor, rate in Hz (the
    // engine passes 48000 when the host's rate is unusable).
    Protector(const ProtectConfig& config, const PostConfig& post, std::uint64_t m, double rate);

    // One logit x judging detector index n of a channel (increasing n per
    // channel). `accepted`: the region the engine accepted at this logit
    // (detector indices, padded, after its contrast gate). `frontier`: the
    // earliest detector index a region the engine accepts later could cover.
    // Returns the decisions that a full candidate ring forced, oldest first.
    ForcedDecisions on_score(std::size_t channel, std::uint64_t n, float x,
                             std::optional<DetectorSpan> accepted, std::uint64_t frontier,
                             EnergyCallback energy) noexcept;

    // Appends every decision that is due, never beyond the list's capacity.
    // `candidate_frontiers`: per channel, the input position before which no
    // further candidate of that channel can start.
    void decide(std::array<std::uint64_t, 2> candidate_frontiers, Decisions& out) noexcept;

    // Decides the oldest candidate of a channel now; nothing without one.
    std::optional<Decision> decide_front(std::size_t channel, bool forced) noexcept;

    // Start (detector index) of the candidate still growing, if any.
    std::optional<std::uint64_t> open_candidate_start(std::size_t channel) const noexcept {
        const ChannelState& s = channel_state(channel);
        return s.candidate ? std::optional(s.candidate->start) : std::nullopt;
    }
    // Start (input position) of the oldest candidate waiting for a decision.
    std::optional<std::uint64_t> oldest_candidate_start(std::size_t channel) const noexcept {
        const ChannelState& s = channel_state(channel);
        return s.candidates.empty() ? std::nullopt : std::optional(s.candidates.front().start);
    }

    void reset() noexcept;

    // Bytes of the protector and every buffer it holds.
    std::size_t memory_bytes() const noexcept;

private:
    struct Decided {
        std::uint64_t peak = 0;
        bool rhythmic = false;
    };
    struct ChannelState {
        RegionFormer detector;                  // the protector's own events
        std::optional<DetectorSpan> event;      // event in progress
        std::optional<DetectorSpan> candidate;  // candidate in progress
        std::vector<float> scores;              // logit n at n mod score_history_len
        // Full-ring policy: the oldest events and decisions make room for new
        // ones; a full candidate ring decides its oldest candidate first.
        Ring<Event, event_ring_capacity> events;
        Ring<Candidate, candidate_ring_capacity> candidates;
        Ring<Decided, decided_history_capacity> decided;
        // The oldest candidates whose rhythm is known form a prefix of the
        // ring; this is its length, so `decide` resumes where it stopped.
        std::size_t rhythm_known = 0;
    };

    ChannelState& channel_state(std::size_t channel) noexcept {
        return const_cast<ChannelState&>(std::as_const(*this).channel_state(channel));
    }
    const ChannelState& channel_state(std::size_t channel) const noexcept {
        if (channel > 1) [[unlikely]] bad_channel(channel);
        return channels_[channel];
    }
    [[noreturn]] static void bad_channel(std::size_t channel) noexcept;
    std::uint64_t event_frontier(const ChannelState& s) const noexcept;
    std::pair<std::uint64_t, double> strongest(std::size_t channel, DetectorSpan span,
                                               EnergyCallback energy) const noexcept;
    void finish_event(std::size_t channel, DetectorSpan span, EnergyCallback energy) noexcept;
    std::optional<Decision> finish_candidate(std::size_t channel, DetectorSpan span,
                                             EnergyCallback energy) noexcept;
    bool rhythmic(std::uint64_t pos, double level) noexcept;
    bool vetoed(std::size_t channel, std::uint64_t pos) noexcept;
    bool near_rhythmic_neighbour(std::uint64_t peak) const noexcept;
    void prune_events(std::uint64_t event_frontier_pos) noexcept;

    ProtectConfig config_;
    RhythmGrid grid_;
    ScoreBar rhythmic_bar_;  // grid score above score_threshold
    std::uint64_t m_;
    double rate_;
    std::uint64_t energy_half_width_samples_;
    // Derived once from config and rate, in input samples.
    double rhythm_reach_samples_;         // a rhythm test's look-ahead
    std::uint64_t coincidence_samples_;   // coincidence window, rounded up
    double decision_reach_samples_;       // look-ahead of a decision
    double event_keep_samples_;           // how long events stay before the oldest candidate
    std::array<ChannelState, 2> channels_;
    std::vector<double> rhythm_offsets_s_;  // both channels' events
    std::vector<double> veto_offsets_s_;    // one channel's events
};

}  // namespace lathe
