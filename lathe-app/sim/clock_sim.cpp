/*
 * Plays the output side's rate matching against two simulated device clocks on one thread, in
 * simulated time. Whichever clock is due first decides the next step: an input step pushes a
 * constant block into the ring, an output step lets the real `OutputSide` drain it and then
 * samples the fill level and trim. A separate builder lists the clock offsets, block sizes and
 * rate pairs to run through this loop.
 */
#include "clock_sim.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "lathe/app/input_side.h"

namespace lathe::app::sim {
namespace {

// A device's callbacks fall due every block at its own rate, each delivered
// up to this much late by the scheduler (never out of order at these blocks).
constexpr double max_jitter_seconds = 0.001;

// Both clocks draw from one generator held by reference, so it must outlive them, and the order of
// ticks decides which jitter each gets.
class Clock {
public:
    Clock(double period, std::mt19937_64& random) : period_(period), random_(random) { schedule(); }
    double next() const noexcept { return due_; }
    void tick() {
        ++count_;
        schedule();
    }

private:
    void schedule() {
        // Jitter is added to the ideal time, not to the previous due time, so lateness never
        // accumulates and the long-run rate stays exact.
        due_ = double(count_) * period_ + std::uniform_real_distribution<double>(0.0, max_jitter_seconds)(random_);
    }
    double period_;
    std::mt19937_64& random_;
    std::uint64_t count_ = 0;
    double due_ = 0.0;
};

}  // namespace

ClockTally simulate(const ClockCase& c) {
    const auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    const std::size_t capacity = 2 * std::size_t{c.in_rate};
    auto [producer, consumer] = SampleRing::create(capacity);
    OutputSide output(shared, std::move(consumer), 2, c.in_rate, c.out_rate, false, {0, 1}, c.gains);
    const auto stored_frames = [&] { return (capacity - producer.free_slots()) / 2; };

    std::mt19937_64 random(c.seed);
    // A positive offset shortens the period: 512 frames at 48000 Hz and +500 ppm fall due every
    // 10.661 ms instead of 10.667.
    Clock in_clock(double(c.in_block) / (double(c.in_rate) * (1.0 + c.offset_ppm * 1e-6)), random);
    Clock out_clock(double(c.out_block) / double(c.out_rate), random);
    const std::vector<float> left(c.in_block, 0.25f);
    const std::vector<float> right(c.in_block, -0.25f);
    std::vector<float> out(2 * c.out_block);

    ClockTally t;
    t.fill_min = t.trim_min = std::numeric_limits<double>::infinity();
    t.fill_max = t.trim_max = -std::numeric_limits<double>::infinity();
    double trim_sum = 0.0;
    std::uint64_t trim_count = 0;
    bool warm = false;
    while (true) {
        const bool input_due = in_clock.next() <= out_clock.next();
        const double now = input_due ? in_clock.next() : out_clock.next();
        if (now >= c.seconds) break;
        // From here `resyncs` and `overflows` hold the counts at the end of warm-up; after the
        // loop they become differences.
        if (!warm && now >= c.warmup_seconds) {
            warm = true;
            t.underruns_warmup = shared->underruns.load();
            t.resyncs = shared->resyncs.load();
            t.overflows = shared->overflows.load();
        }
        if (input_due) {
            // `InputSide::process` normally raises this; `push_frames` is called directly here,
            // and the output's target level depends on the largest input block.
            raise_atomic(shared->max_in_block, static_cast<std::uint32_t>(c.in_block));
            push_frames(producer, left, right, *shared);
            t.produced += c.in_block;
            in_clock.tick();
            continue;
        }
        // Read before the output drains the ring, so this is the level its control starts from.
        const double fill = double(stored_frames());
        output.process<float>(out);
        out_clock.tick();
        if (!warm) continue;
        const double trim = shared->clock_trim_ppm.load();
        t.fill_min = std::min(t.fill_min, fill);
        t.fill_max = std::max(t.fill_max, fill);
        t.trim_min = std::min(t.trim_min, trim);
        t.trim_max = std::max(t.trim_max, trim);
        trim_sum += trim;
        ++trim_count;
    }
    t.underruns = shared->underruns.load() - t.underruns_warmup;
    t.resyncs = shared->resyncs.load() - t.resyncs;
    t.overflows = shared->overflows.load() - t.overflows;
    t.trim_mean = trim_count ? trim_sum / double(trim_count) : 0.0;
    // These totals include warm-up, unlike the counters above, so each produced frame is found in
    // exactly one of consumed, stored or dropped.
    t.consumed = output.frames_taken();
    t.stored = stored_frames();
    t.dropped = shared->overflows.load() + output.frames_discarded();
    return t;
}

// Gives 4 block pairs times 9 offsets plus 2 rate pairs times 2 offsets, 40 cases.
std::vector<ClockCase> acceptance_cases(double seconds) {
    std::vector<ClockCase> all;
    const std::vector<std::pair<std::size_t, std::size_t>> blocks{{256, 256}, {512, 512}, {1024, 1024}, {1024, 256}};
    for (const auto& [in_block, out_block] : blocks) {
        for (const double offset : {0.0, 100.0, -100.0, 208.0, -208.0, 500.0, -500.0, 1000.0, -1000.0}) {
            ClockCase c;
            c.in_block = in_block;
            c.out_block = out_block;
            c.offset_ppm = offset;
            all.push_back(c);
        }
    }
    for (const auto& [in_rate, out_rate] : {std::pair{48000u, 44100u}, std::pair{44100u, 48000u}}) {
        for (const double offset : {500.0, -500.0}) {
            ClockCase c;
            c.in_rate = in_rate;
            c.out_rate = out_rate;
            c.in_block = c.out_block = 512;
            c.offset_ppm = offset;
            all.push_back(c);
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i].seconds = seconds;
        // Seeds follow position, so inserting a case changes the jitter of all later ones.
        all[i].seed = i + 1;
    }
    return all;
}

std::string describe(const ClockCase& c) {
    return fmt::format("{}->{} Hz, blocks {}/{}, {:+} ppm", c.in_rate, c.out_rate, c.in_block, c.out_block,
                       c.offset_ppm);
}

}  // namespace lathe::app::sim
