#include "lathe/protect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"

namespace lathe {
namespace {

constexpr double rate_hz = 48000.0;

ProtectConfig standard() { return ProtectConfig{}; }

ProtectConfig extended() {
    ProtectConfig c;
    c.lookahead = 2.0;
    return c;
}

// The region-forming settings of the embedded model.
const PostConfig& model_post() {
    static const PostConfig post = Model::embedded().post;
    return post;
}

// Offsets k x period (k != 0) inside the window the protector collects.
std::vector<double> pulse_offsets(double period_s, const ProtectConfig& c) {
    std::vector<double> offsets;
    for (int k = -100; k <= 100; ++k) {
        const double o = k * period_s;
        if (k != 0 && o >= -c.history - c.hit_tolerance && o <= c.lookahead + c.hit_tolerance) {
            offsets.push_back(o);
        }
    }
    return offsets;
}

// ---------------------------------------------------------------- grid

TEST(RhythmGrid, DropsPeriodsNearTheFastestRotationAndSpansTheBeatMultipliers) {
    struct Case {
        ProtectConfig config;
        std::int64_t last_multiplier;
        std::uint64_t min_beats, max_beats;
    };
    for (const Case& c : {Case{standard(), 7, 4, 26}, Case{extended(), 14, 5, 33}}) {
        const RhythmGrid grid(c.config);
        const auto periods = grid.periods_s();
        ASSERT_EQ(periods.size(), 116u);
        EXPECT_DOUBLE_EQ(periods.front(), 0.15);
        EXPECT_DOUBLE_EQ(periods.back(), 0.9);
        EXPECT_TRUE(std::is_sorted(periods.begin(), periods.end()));
        // 78 rpm: 10/13 s, everything within 2.5 % of it is gone.
        const auto gap = std::adjacent_find(periods.begin(), periods.end(),
                                            [](double a, double b) { return b - a > 0.03; });
        ASSERT_NE(gap, periods.end());
        EXPECT_NEAR(gap[0], 0.7400, 1e-4);
        EXPECT_NEAR(gap[1], 0.7979, 1e-4);

        const auto k = grid.multipliers();
        EXPECT_EQ(k.front(), -21);
        EXPECT_EQ(k.back(), c.last_multiplier);
        EXPECT_EQ(std::count(k.begin(), k.end(), 0), 0);
        EXPECT_EQ(k.size(), static_cast<std::size_t>(21 + c.last_multiplier));
        std::uint64_t lo = UINT64_MAX, hi = 0;
        for (std::size_t i = 0; i < periods.size(); ++i) {
            lo = std::min(lo, grid.beats_in_window(i));
            hi = std::max(hi, grid.beats_in_window(i));
        }
        EXPECT_EQ(lo, c.min_beats);
        EXPECT_EQ(hi, c.max_beats);
    }
}

TEST(RhythmGrid, SinglePeriodIsTheMinimum) {
    ProtectConfig c;
    c.periods = 1;
    c.min_period = 0.3;
    c.max_period = 0.6;
    const RhythmGrid grid(c);
    ASSERT_EQ(grid.periods_s().size(), 1u);
    EXPECT_DOUBLE_EQ(grid.periods_s()[0], 0.3);
}

TEST(RhythmGrid, ScoresSteadyPulses) {
    struct Case {
        double period_s;
        double standard_score, extended_score;
    };
    for (const Case& c : {Case{0.25, 3.615, 4.129}, Case{0.5, 2.268, 2.667}, Case{0.9, 1.789, 2.041}}) {
        SCOPED_TRACE(c.period_s);
        EXPECT_NEAR(RhythmGrid(standard()).score(pulse_offsets(c.period_s, standard())), c.standard_score, 0.001);
        EXPECT_NEAR(RhythmGrid(extended()).score(pulse_offsets(c.period_s, extended())), c.extended_score, 0.001);
    }
}

TEST(RhythmGrid, EmptyOffsetsScoreZeroAndNoQualifyingPeriodScoresMinusInfinity) {
    EXPECT_EQ(RhythmGrid(standard()).score({}), 0.0);
    ProtectConfig c;
    c.min_beats = 1000;
    EXPECT_EQ(RhythmGrid(c).score(std::vector<double>{-0.5, 0.5}), -std::numeric_limits<double>::infinity());
}

TEST(RhythmGrid, HitToleranceIsStrict) {
    // One period of 0.5 s whose only in-window beat is at -0.5 s.
    ProtectConfig c;
    c.periods = 1;
    c.min_period = c.max_period = 0.5;
    c.history = 0.5;
    c.lookahead = 0.0;
    c.min_beats = 1;
    const RhythmGrid grid(c);
    struct Case {
        double offset_s;
        bool hit;
    };
    for (const Case& k : {Case{-0.5 + 0.0079, true}, Case{-0.5 - 0.0079, true}, Case{-0.5 + 0.0081, false},
                          Case{-0.5 - 0.0081, false}}) {
        SCOPED_TRACE(k.offset_s);
        EXPECT_NEAR(grid.score(std::vector<double>{k.offset_s}), k.hit ? 1.0 / std::sqrt(2.0) : 0.0, 1e-12);
    }
    // An event between the beats counts against the period.
    EXPECT_LT(grid.score(std::vector<double>{-0.25}), 0.0);
}

TEST(RhythmGrid, ExceedsAgreesWithTheFullScore) {
    // Steady pulses, jittered pulses and random events, sparse and dense,
    // against thresholds around and far from their scores.
    std::vector<std::vector<double>> sets = {{}, {-0.5, 0.5}};
    for (double period_s : {0.2, 0.25, 0.5, 0.9}) sets.push_back(pulse_offsets(period_s, extended()));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> when(-3.008, 2.008);
    std::uniform_real_distribution<double> jitter(-0.006, 0.006);
    for (std::size_t count : {5, 40, 200, 600}) {
        std::vector<double> random(count);
        for (double& o : random) o = when(rng);
        std::sort(random.begin(), random.end());
        sets.push_back(random);
        std::vector<double> jittered = pulse_offsets(0.3, extended());
        for (double& o : jittered) o += jitter(rng);
        jittered.insert(jittered.end(), random.begin(), random.begin() + static_cast<long>(count / 5));
        std::sort(jittered.begin(), jittered.end());
        sets.push_back(jittered);
    }
    for (const ProtectConfig& config : {standard(), extended()}) {
        const RhythmGrid grid(config);
        for (const auto& offsets : sets) {
            const double score = grid.score(offsets);
            for (double threshold : {-1.0, 0.0, 1.0, 2.5, 4.0, score - 1e-6, score, score + 1e-6}) {
                EXPECT_EQ(grid.exceeds(offsets, grid.bar(threshold)), score > threshold)
                    << offsets.size() << " offsets, score " << score << ", threshold " << threshold;
            }
        }
    }
}

TEST(RotationPeriodic, RecognisesRepeatsAtRecordSpeeds) {
    struct Case {
        std::vector<double> offsets_s;
        bool periodic;
    };
    const std::vector<Case> cases = {
        {{-1.8, -3.6}, true},
        {{-1.8, 1.8}, true},
        {{-3.6, 0.5, -1.8}, true},  // any order
        {{-1.8}, false},
        {{-1.8, -3.7}, false},
        {{-1.3333, -2.6666}, true},          // 45 rpm
        {{-10.0 / 13.0, 10.0 / 13.0}, true},  // 78 rpm
        {{-1.8, -3.6 + 0.0006}, false},       // spacing drifts beyond the tolerance
        {{-1.8, -3.6 + 0.0004}, true},
        {{-1.75, -3.5}, false},  // outside the 2 % band
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rotation_periodic(c.offsets_s, 0.0005), c.periodic) << ::testing::PrintToString(c.offsets_s);
    }
}

// ---------------------------------------------------------------- protector

// One transient on one channel: a single logit at `pos` (detector index)
// that the protector sees as an event, and that the engine accepts as a
// region when `candidate` is set.
struct Transient {
    std::size_t channel;
    std::uint64_t pos;
    float logit = 5.0f;
    double level_db = -20.0;
    bool candidate = false;
};

std::vector<Transient> pulse(std::size_t channel, std::uint64_t first, std::uint64_t period, std::uint64_t count,
                             double level_db = -20.0, float logit = 5.0f) {
    std::vector<Transient> out;
    for (std::uint64_t i = 0; i < count; ++i) out.push_back({channel, first + i * period, logit, level_db, false});
    return out;
}

// Between transients the logits lie far below any lower threshold, as the
// detector's do on silence.
constexpr float quiet_logit = -20.0f;

// Plays the part of the engine for single-logit transients (m = 1): the
// hysteresis closes a region merge + 1 logits after its only logit, and the
// frontiers follow from the open regions.
class Driver {
public:
    explicit Driver(const ProtectConfig& config, const PostConfig& post = model_post())
        : post_(post), protector_(config, post, 1, rate_hz) {}

    Protector& protector() { return protector_; }

    // Runs logits 0 .. until - 1 of both channels through the protector,
    // calling `decide` after every sample, and returns every decision.
    std::vector<Decision> run(std::vector<Transient> transients, std::uint64_t until) {
        std::sort(transients.begin(), transients.end(),
                  [](const Transient& a, const Transient& b) { return a.pos < b.pos; });
        levels_.clear();
        for (const Transient& t : transients) levels_[{t.channel, t.pos}] = t.level_db;
        auto energy = [&](std::size_t c, std::uint64_t centre, std::uint64_t) {
            const auto it = levels_.find({c, centre});
            return it == levels_.end() ? -120.0 : it->second;
        };

        std::vector<Decision> decisions;
        std::size_t next = 0;
        std::array<std::optional<std::uint64_t>, 2> open;  // engine's open region per channel
        for (std::uint64_t n = 0; n < until; ++n) {
            std::array<float, 2> x{quiet_logit, quiet_logit};
            std::array<std::optional<DetectorSpan>, 2> accepted;
            for (std::size_t c = 0; c < 2; ++c) {
                if (open[c] && n - *open[c] > post_.merge) {
                    accepted[c] = DetectorSpan{*open[c] - std::min(*open[c], post_.pre), *open[c] + post_.post + 1};
                    open[c].reset();
                }
            }
            for (; next < transients.size() && transients[next].pos == n; ++next) {
                const Transient& t = transients[next];
                x[t.channel] = t.logit;
                if (t.candidate) open[t.channel] = n;
            }
            std::array<std::uint64_t, 2> frontier{};
            for (std::size_t c = 0; c < 2; ++c) {
                const std::uint64_t base = open[c] ? *open[c] : n + 1;
                frontier[c] = base - std::min(base, post_.pre);
                for (const Decision& d : protector_.on_score(c, n, x[c], accepted[c], frontier[c], energy)) {
                    decisions.push_back(d);
                }
            }
            for (std::size_t c = 0; c < 2; ++c) {
                if (const auto s = protector_.open_candidate_start(c)) frontier[c] = std::min(frontier[c], *s);
            }
            Decisions due;
            protector_.decide(frontier, due);
            decisions.insert(decisions.end(), due.begin(), due.end());
        }
        return decisions;
    }

private:
    PostConfig post_;
    Protector protector_;
    std::map<std::pair<std::size_t, std::uint64_t>, double> levels_;
};

const Decision* decision_at(const std::vector<Decision>& decisions, std::size_t channel, std::uint64_t pos) {
    const auto it = std::find_if(decisions.begin(), decisions.end(), [&](const Decision& d) {
        return d.channel == channel && d.start <= pos && pos < d.end;
    });
    return it == decisions.end() ? nullptr : &*it;
}

struct Scenario {
    std::string name;
    ProtectConfig config;
    std::vector<Transient> transients;
    Transient click;  // the candidate whose decision is checked
    bool repaired;
};

constexpr std::uint64_t click_pos = 4 * 48000;  // 4 s in, after a full history

std::vector<Transient> with(std::vector<Transient> a, const std::vector<Transient>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pulse on channel 0 with one beat on the click, from 3.5 s before it to
// 2.5 s after it.
std::vector<Transient> pulse_around_click(std::uint64_t period, double level_db = -20.0, float logit = 5.0f) {
    const std::uint64_t count = (6 * 48000) / period;
    const std::uint64_t before = (3 * 48000 + 24000) / period;
    auto p = pulse(0, click_pos - before * period, period, count, level_db, logit);
    p.erase(std::remove_if(p.begin(), p.end(), [](const Transient& t) { return t.pos == click_pos; }), p.end());
    return p;
}

ProtectConfig without_veto(ProtectConfig c) {
    c.rotation_veto = false;
    return c;
}

ProtectConfig no_level_gate() {
    ProtectConfig c;
    c.level_tolerance.reset();
    return c;
}

ProtectConfig no_coincidence() {
    ProtectConfig c;
    c.coincidence = 0.0;
    return c;
}

std::vector<Transient> on_channel(std::size_t channel, std::vector<Transient> transients) {
    for (Transient& t : transients) t.channel = channel;
    return transients;
}

// A click on channel 1 so loud that no event enters its own rhythm test.
Transient loud_click(std::uint64_t pos) { return Transient{1, pos, 5.0f, 20.0, true}; }

// A grid with beats only 2 ms either side of the candidate, to show which
// events the rhythm test lets in.
ProtectConfig tiny_grid() {
    ProtectConfig c;
    c.periods = 1;
    c.min_period = c.max_period = 0.002;
    c.history = c.lookahead = 0.0025;
    c.hit_tolerance = 0.0002;
    c.min_beats = 1;
    c.score_threshold = 0.5;
    return c;
}

TEST(Protector, DecidesTheScenarios) {
    const Transient click{0, click_pos, 5.0f, -20.0, true};
    const Transient on_beat = click;
    const std::uint64_t ms_9_9 = 475, ms_10_1 = 485;  // 9.896 ms and 10.104 ms
    // Rows are added one at a time: GCC 12 fails on one initialiser list of
    // them when it optimises at -O3.
    std::vector<Scenario> scenarios;
    const auto add = [&](std::string name, const ProtectConfig& config, std::vector<Transient> transients,
                         const Transient& candidate, bool repaired) {
        scenarios.push_back({std::move(name), config, std::move(transients), candidate, repaired});
    };
    add("isolated candidate", standard(), {}, click, true);
    add("0.25 s pulse, standard", standard(), pulse_around_click(12000), click, false);
    add("0.25 s pulse, extended", extended(), pulse_around_click(12000), click, false);
    add("0.5 s pulse, standard", standard(), pulse_around_click(24000), click, true);
    add("0.5 s pulse, extended", extended(), pulse_around_click(24000), click, false);
    add("pulse on the other channel", standard(), on_channel(1, pulse_around_click(12000)), click, false);
    add("pulse 9.5 dB quieter", standard(), pulse_around_click(12000, -29.5), click, false);
    add("pulse 10.5 dB quieter", standard(), pulse_around_click(12000, -30.5), click, true);
    add("no level gate", no_level_gate(), pulse_around_click(12000, -60.0), click, false);
    add("pulse peaks at the event threshold", standard(), pulse_around_click(12000, -20.0, 2.75f), click, true);
    add("pulse peaks just above the event threshold", standard(), pulse_around_click(12000, -20.0, 2.76f), click,
        false);
    // Events one and two revolutions (33 1/3 rpm) before a rhythmic click.
    add("rotation repeat vetoed", standard(),
        with(pulse_around_click(12000), {{0, click_pos - 86400}, {0, click_pos - 172800}}), click, true);
    add("rotation repeat without veto", without_veto(standard()),
        with(pulse_around_click(12000), {{0, click_pos - 86400}, {0, click_pos - 172800}}), click, false);
    add("rotation repeat on the other channel", standard(),
        with(pulse_around_click(12000), {{1, click_pos - 86400}, {1, click_pos - 172800}}), click, false);
    // A loud click on channel 1 near a rhythmic candidate of channel 0;
    // its level keeps every event out of its own rhythm test.
    add("9.9 ms after a rhythmic candidate", standard(), with(pulse_around_click(12000), {on_beat}),
        loud_click(click_pos + ms_9_9), false);
    add("9.9 ms before a rhythmic candidate", standard(), with(pulse_around_click(12000), {on_beat}),
        loud_click(click_pos - ms_9_9), false);
    add("10.1 ms after a rhythmic candidate", standard(), with(pulse_around_click(12000), {on_beat}),
        loud_click(click_pos + ms_10_1), true);
    add("coincidence disabled", no_coincidence(),
        with(pulse_around_click(12000), {on_beat}), loud_click(click_pos + ms_9_9), true);
    // The candidate's own transient: an event on the other channel
    // 1.9 ms away is left out, one 2.1 ms away counts.
    add("event 1.9 ms away", tiny_grid(), {{1, click_pos + 91}}, click, true);
    add("event 2.1 ms away", tiny_grid(), {{1, click_pos + 101}}, click, false);
    add("event 2.1 ms before", tiny_grid(), {{1, click_pos - 101}}, click, false);
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Driver driver(s.config);
        const auto decisions = driver.run(with(s.transients, {s.click}), click_pos + 3 * 48000);
        const Decision* d = decision_at(decisions, s.click.channel, s.click.pos);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->repair, s.repaired);
        EXPECT_FALSE(d->forced);
        EXPECT_EQ(d->start, s.click.pos - model_post().pre);
        EXPECT_EQ(d->end, s.click.pos + model_post().post + 1);
    }
}


// Candidates straight from `on_score`, one per call, each finished at once:
// the engine accepted [pos, pos + 2) and its frontier already lies past it.
constexpr auto flat_energy = [](std::size_t, std::uint64_t, std::uint64_t) { return -20.0; };

ForcedDecisions push_candidate(Protector& p, std::uint64_t pos) {
    return p.on_score(0, pos, 0.0f, DetectorSpan{pos, pos + 2}, pos + 5, flat_energy);
}

TEST(Protector, FullCandidateRingForcesTheOldestDecision) {
    Protector p(standard(), model_post(), 1, rate_hz);
    for (std::uint64_t i = 0; i < Protector::candidate_ring_capacity; ++i) {
        ASSERT_TRUE(push_candidate(p, 10 * i).empty());
    }
    const ForcedDecisions forced = push_candidate(p, 10 * Protector::candidate_ring_capacity);
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0], (Decision{0, 0, 2, true, true}));
    EXPECT_EQ(p.oldest_candidate_start(0), 10u);
}

TEST(Protector, KeepsBothDecisionsForcedByOneLogit) {
    Protector p(standard(), model_post(), 1, rate_hz);
    const std::uint64_t full = Protector::candidate_ring_capacity;
    for (std::uint64_t i = 0; i < full; ++i) ASSERT_TRUE(push_candidate(p, 10 * i).empty());
    // A candidate that stays in progress while the frontier waits ...
    const std::uint64_t n = 10 * full;
    ASSERT_TRUE(p.on_score(0, n, 0.0f, DetectorSpan{n, n + 2}, n, flat_energy).empty());
    EXPECT_EQ(p.open_candidate_start(0), n);
    // ... then a disjoint region that the frontier passes at once: both
    // finish in this call and each meets a full ring.
    const ForcedDecisions forced = p.on_score(0, n + 10, 0.0f, DetectorSpan{n + 10, n + 12}, n + 20, flat_energy);
    ASSERT_EQ(forced.size(), 2u);
    EXPECT_EQ(forced[0].start, 0u);
    EXPECT_EQ(forced[1].start, 10u);
    EXPECT_TRUE(forced[0].forced && forced[1].forced);
    EXPECT_FALSE(p.open_candidate_start(0).has_value());
    EXPECT_EQ(p.oldest_candidate_start(0), 20u);
}

TEST(Protector, OverlappingRegionsFormOneCandidateInInputPositions) {
    // At 96 kHz the detector runs at half the rate: positions double.
    Protector p(standard(), model_post(), 2, 96000.0);
    EXPECT_FALSE(p.on_score(1, 100, 0.0f, DetectorSpan{90, 110}, 90, flat_energy).size());
    EXPECT_FALSE(p.on_score(1, 101, 0.0f, DetectorSpan{110, 130}, 90, flat_energy).size());
    EXPECT_EQ(p.open_candidate_start(1), 90u);
    EXPECT_FALSE(p.oldest_candidate_start(1).has_value());
    EXPECT_FALSE(p.on_score(1, 140, 0.0f, std::nullopt, 131, flat_energy).size());
    EXPECT_EQ(p.oldest_candidate_start(1), 180u);
    const auto d = p.decide_front(1, true);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (Decision{1, 180, 260, true, true}));
    EXPECT_FALSE(p.decide_front(1, true).has_value());
}

TEST(Protector, StopsAtTheDecisionListCapacityAndResumesLater) {
    Protector p(standard(), model_post(), 1, rate_hz);
    for (std::uint64_t i = 0; i < 300; ++i) ASSERT_TRUE(push_candidate(p, 10 * i).empty());
    // Silence long enough to let every rhythm test see its look-ahead.
    const std::uint64_t end = 3000 + 2 * 48000;
    for (std::uint64_t n = 3000; n < end; ++n) {
        for (std::size_t c = 0; c < 2; ++c) (void)p.on_score(c, n, 0.0f, std::nullopt, n + 1, flat_energy);
    }
    Decisions out;
    p.decide({end, end}, out);
    EXPECT_EQ(out.size(), out.capacity());
    EXPECT_EQ(out[0].start, 0u);
    EXPECT_EQ(out[255].start, 2550u);
    out.clear();
    p.decide({end, end}, out);
    ASSERT_EQ(out.size(), 44u);
    EXPECT_EQ(out[0].start, 2560u);
}

TEST(Protector, ResetEqualsFresh) {
    const Transient click{0, click_pos, 5.0f, -20.0, true};
    const std::uint64_t until = click_pos + 3 * 48000;
    Driver fresh(standard());
    const auto expected = fresh.run({click}, until);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_TRUE(expected[0].repair);

    // Another stream leaves behind a beat that would make the click look
    // rhythmic, and a candidate still waiting for its decision.
    Driver used(standard());
    (void)used.run(with(pulse_around_click(12000), {{1, click_pos - 3000, 5.0f, -20.0, true}}), click_pos - 1000);
    ASSERT_TRUE(used.protector().oldest_candidate_start(1).has_value());
    used.protector().reset();
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_FALSE(used.protector().oldest_candidate_start(c).has_value());
        EXPECT_FALSE(used.protector().open_candidate_start(c).has_value());
    }
    EXPECT_EQ(used.run({click}, until), expected);
}

TEST(ProtectorDeathTest, ChannelBeyondStereoStops) {
    Protector p(standard(), model_post(), 1, rate_hz);
    EXPECT_DEATH((void)p.oldest_candidate_start(2), "channel 2");
    EXPECT_DEATH((void)p.on_score(2, 0, 0.0f, std::nullopt, 0, flat_energy), "channel 2");
}

TEST(Protector, AllocatesNothingWhileStreaming) {
    Protector p(standard(), model_post(), 1, rate_hz);
    std::vector<Decision> decisions;
    decisions.reserve(4096);
    test::AllocationScope scope;
    // A 0.25 s pulse on both channels and a candidate on channel 1 every
    // 997 samples, for seven seconds.
    for (std::uint64_t n = 0; n < 7 * 48000; ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = n % 12000 == 0 ? 5.0f : 0.0f;
            const bool accept = c == 1 && n > 20 && n % 997 == 0;
            const auto accepted = accept ? std::optional(DetectorSpan{n - 12, n - 2}) : std::nullopt;
            for (const Decision& d : p.on_score(c, n, x, accepted, n - 1, flat_energy)) decisions.push_back(d);
        }
        Decisions due;
        p.decide({n - 1, n - 1}, due);
        decisions.insert(decisions.end(), due.begin(), due.end());
        if (n % 48000 == 0) {
            if (const auto d = p.decide_front(1, true)) decisions.push_back(*d);
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(decisions.size(), 250u);
}

}  // namespace
}  // namespace lathe
