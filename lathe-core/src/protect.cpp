// The percussion protector: its own event detector on the logits, candidate
// bookkeeping, the rhythm test, the rotation veto and the coincidence rule.
#include "lathe/protect.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"
#include "lathe/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lathe {
namespace {

// Position n lives in slot n & score_mask, so each new score overwrites the one exactly
// score_history_len positions older.
constexpr std::uint64_t score_mask = Protector::score_history_len - 1;
static_assert((Protector::score_history_len & score_mask) == 0, "score history is indexed by masking");

// Events this close to a candidate are its own transient, on either channel.
constexpr double own_transient_s = 0.002;
// The veto looks back two of the slowest revolutions (1.8 s + 2 %) and ahead
// one, each widened by 10 ms.
constexpr double veto_lookback_s = 3.682;
constexpr double veto_lookahead_s = 1.846;
// Events are kept this much longer than any test looks back.
constexpr double prune_margin_s = 0.05;

// Subtracts the smaller from the larger while still unsigned, since a negative difference would
// wrap to a huge value.
double distance(std::uint64_t a, std::uint64_t b) noexcept {
    return static_cast<double>(a > b ? a - b : b - a);
}

// Index of the first event of a ring (positions ascending) whose time is not
// before `from_s`.
template <class Events>
std::size_t first_event_from(const Events& events, double rate, double from_s) noexcept {
    // Bisection that keeps every event below `lo` before `from_s` and every event from `hi` on not
    // before it. The result is events.size() when all events are earlier, so callers' loops then
    // do nothing.
    std::size_t lo = 0;
    std::size_t hi = events.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (static_cast<double>(events[mid].pos) / rate < from_s) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Widens an accepted span into the one in progress when they overlap or
// touch; returns the span in progress that ended before it, if any.
std::optional<DetectorSpan> grow(std::optional<DetectorSpan>& current, DetectorSpan span) noexcept {
    // Span ends are exclusive, so `>=` also joins spans that only touch: [10, 20) and [20, 25)
    // become [10, 25). The start is left alone, which is right only while spans arrive in order of
    // their starts.
    if (current && current->end >= span.start) {
        current->end = std::max(current->end, span.end);
        return std::nullopt;
    }
    const std::optional<DetectorSpan> finished = current;
    current = span;
    return finished;
}

}  // namespace

// Times in seconds become reaches in input samples here, once. `rhythmic_bar_` is computed from
// `grid_`, so `grid_` has to be declared before it in the class, because members are initialised
// in declaration order. The two scratch vectors get their full size now, so the noexcept tests
// write by index and never grow them; the rhythm one is twice as long because it collects the
// events of both channels.
Protector::Protector(const ProtectConfig& config, const PostConfig& post, std::uint64_t m, double rate)
    : config_(config),
      grid_(config),
      rhythmic_bar_(grid_.bar(config.score_threshold)),
      m_(m),
      rate_(rate),
      energy_half_width_samples_(to_u64_saturating(config.energy_half_width * rate)),
      rhythm_reach_samples_((config.lookahead + config.hit_tolerance) * rate),
      coincidence_samples_(to_u64_saturating(std::ceil(config.coincidence * rate))),
      decision_reach_samples_((config.lookahead + config.coincidence + config.hit_tolerance) * rate),
      event_keep_samples_((std::max(config.history + config.hit_tolerance, veto_lookback_s) + prune_margin_s) * rate),
      rhythm_offsets_s_(2 * event_ring_capacity),
      veto_offsets_s_(event_ring_capacity) {
    for (ChannelState& s : channels_) {
        s.detector = RegionFormer(post, config.event_threshold);
        s.scores.assign(score_history_len, 0.0f);
    }
}

void Protector::bad_channel(std::size_t channel) noexcept {
    stop_program("Protector: channel %zu out of range", channel);
}

// The earliest input position at which an event not yet stored can still lie. An event in progress
// holds the frontier at its start, because its strongest point is picked only when it is finished.
// Detector positions are multiplied by `m_` to get input positions.
std::uint64_t Protector::event_frontier(const ChannelState& s) const noexcept {
    std::uint64_t frontier = s.detector.frontier();
    if (s.event) frontier = std::min(frontier, s.event->start);
    return frontier * m_;
}

// Scans the span for its highest score; the strict comparison lets the earliest of equal scores
// win. Of a span longer than the score ring only the last score_history_len - 1 positions are
// searched, because the slots of older ones have been reused.
std::pair<std::uint64_t, double> Protector::strongest(std::size_t channel, DetectorSpan span,
                                                      EnergyCallback energy) const noexcept {
    const std::vector<float>& scores = channel_state(channel).scores;
    std::uint64_t best = std::max(span.start, saturating_sub(span.end, score_history_len - 1));
    for (std::uint64_t i = best + 1; i < span.end; ++i) {
        if (scores[i & score_mask] > scores[best & score_mask]) best = i;
    }
    const std::uint64_t pos = best * m_;
    return {pos, energy(channel, pos, energy_half_width_samples_)};
}

// Finished spans come in order and do not overlap, so the stored positions ascend. The bisection
// in first_event_from and the early breaks in the tests depend on that.
void Protector::finish_event(std::size_t channel, DetectorSpan span, EnergyCallback energy) noexcept {
    const auto [pos, level] = strongest(channel, span, energy);
    channel_state(channel).events.push_evicting(Event{pos, level});
}

// Queues a finished span with its rhythm still untested; `decide` fills that in once enough later
// events are known.
std::optional<Decision> Protector::finish_candidate(std::size_t channel, DetectorSpan span,
                                                    EnergyCallback energy) noexcept {
    const auto [peak, level] = strongest(channel, span, energy);
    ChannelState& s = channel_state(channel);
    std::optional<Decision> forced;
    // A full ring gives up its front candidate now, judged on the events known so far. This must
    // come before the push, which needs the freed slot.
    if (s.candidates.full()) forced = decide_front(channel, true);
    s.candidates.try_push(Candidate{span.start * m_, span.end * m_, peak, level, Rhythm::unknown});
    return forced;
}

// Takes one score of one channel and moves two independent span trackers: events from the
// protector's own detector, and candidates from the spans the caller accepted. The score is stored
// first, since finishing a span reads the score ring.
ForcedDecisions Protector::on_score(std::size_t channel, std::uint64_t n, float x,
                                    std::optional<DetectorSpan> accepted, std::uint64_t frontier,
                                    EnergyCallback energy) noexcept {
    ChannelState& s = channel_state(channel);
    s.scores[n & score_mask] = x;

    if (const auto span = s.detector.push(n, x)) {
        if (const auto finished = grow(s.event, *span)) finish_event(channel, *finished, energy);
    }
    // An event is complete only when the frontier is strictly past its end, as a region starting
    // right at the end would still be joined to it. With an end of 20, a frontier of 20 waits and
    // 21 finishes it.
    if (s.event && s.event->end < s.detector.frontier()) {
        finish_event(channel, *s.event, energy);
        s.event.reset();
    }

    // Both steps below can meet a full candidate ring; keep both decisions.
    ForcedDecisions forced;
    if (accepted) {
        if (const auto finished = grow(s.candidate, *accepted)) {
            if (const auto d = finish_candidate(channel, *finished, energy)) forced.try_push(*d);
        }
    }
    if (s.candidate && s.candidate->end < frontier) {
        // The span is copied out because the reset on the next line destroys it.
        const DetectorSpan finished = *s.candidate;
        s.candidate.reset();
        if (const auto d = finish_candidate(channel, finished, energy)) forced.try_push(*d);
    }
    return forced;
}

// Collects the events around `pos` as offsets in seconds, from both channels, and asks the grid
// whether any period fits them well enough. It overwrites the shared scratch vector, so two calls
// must not run at once.
bool Protector::rhythmic(std::uint64_t pos, double level) noexcept {
    const double t = static_cast<double>(pos) / rate_;
    const double from_s = t - config_.history - config_.hit_tolerance;
    const double to_s = t + config_.lookahead + config_.hit_tolerance;
    std::size_t count = 0;
    for (const ChannelState& s : channels_) {
        for (std::size_t i = first_event_from(s.events, rate_, from_s); i < s.events.size(); ++i) {
            const Event& e = s.events[i];
            const double event_s = static_cast<double>(e.pos) / rate_;
            if (event_s > to_s) break;
            const double offset_s = event_s - t;
            if (std::fabs(offset_s) <= own_transient_s) continue;
            // Without a configured tolerance events of any level count; with one, only events
            // about as strong as the candidate do.
            if (config_.level_tolerance && std::fabs(e.level - level) > *config_.level_tolerance) continue;
            rhythm_offsets_s_[count++] = offset_s;
        }
    }
    const std::span<double> offsets(rhythm_offsets_s_.data(), count);
    // Each channel's offsets ascend, but the second channel's follow the first's, and the grid's
    // cursor walk needs a single ascending sequence.
    std::sort(offsets.begin(), offsets.end());
    return grid_.exceeds(offsets, rhythmic_bar_);
}

// Looks only at the candidate's own channel, unlike the rhythm test.
bool Protector::vetoed(std::size_t channel, std::uint64_t pos) noexcept {
    const double t = static_cast<double>(pos) / rate_;
    const double from_s = t - veto_lookback_s;
    const double to_s = t + veto_lookahead_s;
    // `decide` waits for events only up to this reach. Later ones may or may not have arrived yet,
    // so they are ignored and the verdict does not depend on how far the input has been read.
    const double ahead_s = config_.lookahead + config_.hit_tolerance;
    const auto& events = channel_state(channel).events;
    std::size_t count = 0;
    for (std::size_t i = first_event_from(events, rate_, from_s); i < events.size(); ++i) {
        const double event_s = static_cast<double>(events[i].pos) / rate_;
        if (!(event_s < to_s)) break;
        // The bisection can return an event exactly at `from_s`; skipping it leaves the window
        // open at both ends.
        if (!(event_s > from_s)) continue;
        const double offset_s = event_s - t;
        if (std::fabs(offset_s) > own_transient_s && offset_s <= ahead_s) veto_offsets_s_[count++] = offset_s;
    }
    return rotation_periodic(std::span<const double>(veto_offsets_s_.data(), count),
                             config_.rotation_tolerance);
}

// Searches pending and already decided candidates of both channels, so a neighbour still counts
// after it has left the queue. The candidate cannot vouch for itself: decide_front asks only when
// its own rhythm test has failed.
bool Protector::near_rhythmic_neighbour(std::uint64_t peak) const noexcept {
    const auto near = [&](std::uint64_t other) {
        return distance(other, peak) / rate_ <= config_.coincidence;
    };
    for (const ChannelState& s : channels_) {
        for (std::size_t i = 0; i < s.candidates.size(); ++i) {
            if (s.candidates[i].rhythmic == Rhythm::yes && near(s.candidates[i].peak)) return true;
        }
        for (std::size_t i = 0; i < s.decided.size(); ++i) {
            if (s.decided[i].rhythmic && near(s.decided[i].peak)) return true;
        }
    }
    return false;
}

std::optional<Decision> Protector::decide_front(std::size_t channel, bool forced) noexcept {
    ChannelState& s = channel_state(channel);
    if (s.candidates.empty()) return std::nullopt;
    const Candidate c = s.candidates.front();
    // Only a forced decision can meet an untested candidate, and it runs the test on whatever
    // events exist by then.
    const bool r = c.rhythmic == Rhythm::unknown ? rhythmic(c.peak, c.level) : c.rhythmic == Rhythm::yes;
    const bool shielded = r || (config_.coincidence > 0.0 && near_rhythmic_neighbour(c.peak));
    // A transient that returns once per revolution is a groove defect even
    // when it falls on the beat.
    const bool is_protected = shielded && !(config_.rotation_veto && vetoed(channel, c.peak));

    s.candidates.pop_front();
    // `rhythm_known` counts the tested candidates at the front of the queue, so it shrinks with
    // the pop. It is already 0 when an untested front was forced out.
    if (s.rhythm_known > 0) --s.rhythm_known;
    // Stores the candidate's own rhythm result, not the protection it received. A candidate
    // shielded only by a neighbour therefore does not shield others in turn.
    s.decided.push_evicting(Decided{c.peak, r});
    return Decision{channel, c.start, c.end, !is_protected, forced};
}

// Works in three steps whose order matters: test rhythm where the events suffice, decide
// candidates whose neighbours are tested too, then prune events no longer needed. Candidates that
// do not fit into `out` stay queued for the next call.
void Protector::decide(std::array<std::uint64_t, 2> candidate_frontiers, Decisions& out) noexcept {
    // Between transients there is nothing to test, decide or prune.
    if (std::all_of(channels_.begin(), channels_.end(),
                    [](const ChannelState& s) { return s.candidates.empty() && s.events.empty(); })) {
        return;
    }
    // No event of either channel can start before input position E.
    const std::uint64_t e_pos = std::min(event_frontier(channels_[0]), event_frontier(channels_[1]));
    const double e = static_cast<double>(e_pos);

    // The rhythm test of a candidate needs every event up to its look-ahead.
    for (ChannelState& s : channels_) {
        for (std::size_t i = s.rhythm_known; i < s.candidates.size(); ++i) {
            Candidate& c = s.candidates[i];
            // Peaks ascend, so the first candidate that must wait ends the loop and the tested
            // ones stay a gapless prefix. The comparison is strict because an event may still
            // appear exactly at `e`.
            if (!(static_cast<double>(c.peak) + rhythm_reach_samples_ < e)) break;
            c.rhythmic = rhythmic(c.peak, c.level) ? Rhythm::yes : Rhythm::no;
            s.rhythm_known = i + 1;
        }
    }

    // A decision also waits until no rhythmic neighbour within the coincidence
    // window can still turn up on either channel.
    const std::uint64_t d = std::min(candidate_frontiers[0], candidate_frontiers[1]);
    for (std::size_t channel = 0; channel < channels_.size(); ++channel) {
        const ChannelState& s = channels_[channel];
        while (!out.full() && !s.candidates.empty()) {
            const Candidate& c = s.candidates.front();
            // The second condition ensures that every neighbour within the window is already
            // queued. The third adds the coincidence time to the rhythm reach, so the latest such
            // neighbour has been tested by the loop above. With a look-ahead of 1 s, a coincidence
            // of 0.01 s and a tolerance of 0.02 s, events must be known 1.03 s past the peak.
            if (c.rhythmic == Rhythm::unknown || !(c.peak + coincidence_samples_ < d) ||
                !(static_cast<double>(c.peak) + decision_reach_samples_ < e)) {
                break;
            }
            // The loop condition has just seen a front candidate and room in `out`, so the result
            // holds a value and the push fits.
            out.try_push(*decide_front(channel, false));
        }
    }

    prune_events(e_pos);
}

// Counts back from the oldest pending peak of either channel, since the rhythm test of one channel
// reads the events of both. With nothing pending the event frontier takes its place.
void Protector::prune_events(std::uint64_t event_frontier_pos) noexcept {
    const ChannelState& left = channels_[0];
    const ChannelState& right = channels_[1];
    std::uint64_t reference = event_frontier_pos;
    if (!left.candidates.empty() && !right.candidates.empty()) {
        reference = std::min(left.candidates.front().peak, right.candidates.front().peak);
    } else if (!left.candidates.empty()) {
        reference = left.candidates.front().peak;
    } else if (!right.candidates.empty()) {
        reference = right.candidates.front().peak;
    }
    // Subtracted as doubles because the result is negative near the start of the input, where
    // unsigned arithmetic would wrap and drop every event.
    const std::uint64_t cut = to_u64_saturating(static_cast<double>(reference) - event_keep_samples_);
    for (ChannelState& s : channels_) {
        while (!s.events.empty() && s.events.front().pos < cut) s.events.pop_front();
    }
}

std::size_t Protector::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(Protector) + owned_bytes(grid_) + heap_bytes(rhythmic_bar_.max_off_beat) +
                        heap_bytes(rhythm_offsets_s_) + heap_bytes(veto_offsets_s_);
    for (const ChannelState& s : channels_) bytes += heap_bytes(s.scores);
    return bytes;
}

// Forgets the stream but keeps the configuration, the grid and the buffers, so positions can start
// again from 0. Candidates still pending are dropped without a decision.
void Protector::reset() noexcept {
    for (ChannelState& s : channels_) {
        s.detector.reset();
        s.event.reset();
        s.candidate.reset();
        std::fill(s.scores.begin(), s.scores.end(), 0.0f);
        s.events.clear();
        s.candidates.clear();
        s.decided.clear();
        s.rhythm_known = 0;
    }
}

}  // namespace lathe
