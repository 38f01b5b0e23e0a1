// Marked regions, window merging and the window queue, driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine_scripted_source.h"
#include "lathe/engine.h"

namespace lathe {
namespace {

// An engine that has taken `count` samples of a sine and seen no click.
Declicker primed(std::size_t count, float rate = 48000.0f) {
    // Both channels take the same sample, so they hold the same history, and a test that marks
    // channel 0 can check that channel 1 stays untouched.
    Declicker d = test::scripted_engine({}, 0, rate);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
        d.pipeline().step(x, x);
    }
    return d;
}

// Drains a copy of the queue, so the engine keeps its own windows and a test can look at them
// again. The result runs from the oldest window to the newest.
std::vector<Range> queued(const Declicker& d, std::size_t c) {
    WindowQueue q = d.pipeline().channel(c).queue;
    std::vector<Range> out;
    while (!q.empty()) out.push_back(q.pop());
    return out;
}

struct MergeCase {
    const char* name;
    std::vector<Range> regions;
    std::vector<Range> windows;
    // Counts regions, not windows: regions that touch or overlap become one before they are
    // counted, while regions joined across a gap still count separately.
    std::uint64_t count;
};

TEST(Windows, RegionsMergeIntoWindowsByGapAndLength) {
    // The gap runs from one region's end to the next one's start: 183 - 120 = 63 joins, 184 - 120
    // = 64 splits. The length is that of the joined window: 580 - 100 = 480 is allowed, 581 - 100
    // = 481 is not.
    const MergeCase cases[] = {
        {"gap 30 joins", {{100, 120}, {150, 170}}, {{100, 170}}, 2},
        {"gap 64 splits", {{100, 120}, {184, 200}}, {{100, 120}, {184, 200}}, 2},
        {"gap 63 joins", {{100, 120}, {183, 200}}, {{100, 200}}, 2},
        {"480 long joins", {{100, 120}, {150, 580}}, {{100, 580}}, 2},
        {"481 long splits", {{100, 120}, {150, 581}}, {{100, 120}, {150, 581}}, 2},
        {"touching extends", {{990, 1000}, {1000, 1010}}, {{990, 1010}}, 1},
        {"overlapping extends", {{990, 1005}, {1000, 1003}}, {{990, 1005}}, 1},
        {"three in one", {{100, 110}, {130, 140}, {160, 170}}, {{100, 170}}, 3},
    };
    for (const MergeCase& c : cases) {
        Declicker d = primed(3000);
        for (const Range& r : c.regions) d.pipeline().add_region(0, r.start, r.end);
        // The last region is still held as marked or as the open window here. With 3000 samples
        // taken it lies far enough back for refresh to close both and queue the result.
        d.pipeline().refresh(0);
        EXPECT_EQ(queued(d, 0), c.windows) << c.name;
        EXPECT_FALSE(d.pipeline().channel(0).marked) << c.name;
        EXPECT_FALSE(d.pipeline().channel(0).window) << c.name;
        EXPECT_EQ(d.regions(), c.count) << c.name;
        EXPECT_TRUE(queued(d, 1).empty());
    }
}

TEST(Windows, MarkedRegionGrowsUntilTheFrontierPassesIt) {
    Declicker d = primed(3000);
    const std::uint64_t settled = d.pipeline().channel(0).settled;
    ASSERT_GT(settled, 2000u);
    // The region straddles the settled position, so refresh must keep it open and leave it out of
    // the region count.
    d.pipeline().add_region(0, settled - 10, settled + 5);
    d.pipeline().refresh(0);
    ASSERT_TRUE(d.pipeline().channel(0).marked);
    EXPECT_EQ(d.regions(), 0u);
    // Starts exactly where the marked region ends, so it extends that region. The new end lies 100
    // positions past the 3000 samples taken so far.
    d.pipeline().add_region(0, settled + 5, 3100);
    EXPECT_EQ(*d.pipeline().channel(0).marked, (Range{settled - 10, 3100}));
    // Samples past the newest one are flagged as they arrive.
    for (int i = 0; i < 200; ++i) d.pipeline().step(0.0f, 0.0f);
    EXPECT_EQ(d.pipeline().channel(0).flags[3050], 1);
    EXPECT_EQ(d.pipeline().channel(0).flags[3100], 0);
}

TEST(Windows, SixtyFifthWindowForcesTheOldestToBeSolved) {
    Declicker d = primed(8000, 96000.0f);
    // Starts are 70 apart and each region is 4 long, which leaves a gap of 66, too wide to join.
    auto region = [](std::uint64_t i) { return Range{3000 + 70 * i, 3004 + 70 * i}; };
    // Each region closes the previous one; a window is queued once the next
    // region is too far away to join it.
    for (std::uint64_t i = 0; i < 66; ++i) d.pipeline().add_region(0, region(i).start, region(i).end);
    // Of 66 regions, the last is still marked and the one before it is the open window, so regions
    // 0 to 63 fill the queue.
    ASSERT_EQ(d.pipeline().channel(0).queue.size(), 64u);
    EXPECT_EQ(d.pipeline().channel(0).queue.front(), region(0));
    EXPECT_EQ(d.repaired(), 0u);
    // Region 66 closes region 65, which pushes region 64 into the full queue. Region 0 is solved
    // to make room, and its 4 samples are the ones repaired.
    d.pipeline().add_region(0, region(66).start, region(66).end);
    EXPECT_EQ(d.pipeline().channel(0).queue.size(), 64u);
    EXPECT_EQ(d.pipeline().channel(0).queue.front(), region(1));
    EXPECT_EQ(queued(d, 0).back(), region(64));
    EXPECT_EQ(d.repaired(), 4u);
}

TEST(Windows, SolveWindowRejectsWhatItCannotRepair) {
    // 8,117 samples stored in a ring of 4,096: positions before 4,021 are gone.
    Declicker d = primed(8117);
    d.pipeline().add_region(0, 6000, 6010);
    struct Case {
        const char* name;
        std::uint64_t start, end, limit;
        bool result;
        std::uint64_t repaired;
    };
    // The solver needs 32 samples on each side. 6010 + 32 = 6042 exceeds a limit of 6041, and 4030
    // - 32 = 3998 is already overwritten, while 4053 - 32 = 4021 is the oldest position still
    // held.
    const Case cases[] = {
        {"starts before the order", 31, 37, 600, true, 0},
        {"right edge beyond the limit", 6000, 6010, 6041, false, 0},
        {"limit beyond the newest sample", 6000, 6010, 8118, false, 0},
        {"longer than the scratch", 5000, 6010, 8100, false, 0},
        {"left edge no longer in the ring", 4030, 4040, 4600, false, 0},
        {"left edge just in the ring", 4053, 4063, 4600, true, 0},
        {"repairable", 6000, 6010, 6600, true, 10},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = d.repaired();
        // A true result does not mean that samples were repaired: a window before the order or
        // without flags also returns true. The cases share one engine, so the flags must survive
        // the refused calls for the last case to repair 10.
        EXPECT_EQ(d.pipeline().solve_window(0, c.start, c.end, c.limit, c.end), c.result) << c.name;
        EXPECT_EQ(d.repaired() - before, c.repaired) << c.name;
    }
}

TEST(Windows, SolvedWindowCountsItsFlaggedSamples) {
    Declicker d = primed(6000);
    d.pipeline().add_region(0, 5000, 5010);
    d.pipeline().add_region(0, 5040, 5050);
    d.pipeline().refresh(0);
    ASSERT_EQ(queued(d, 0), (std::vector<Range>{{5000, 5050}}));
    // The window spans 50 samples, but the 30 between the two regions carry no flag and are not
    // counted.
    EXPECT_TRUE(d.pipeline().solve_window(0, 5000, 5050, 5562, 5050));
    EXPECT_EQ(d.repaired(), 20u);
    EXPECT_EQ(d.regions(), 2u);
}

TEST(Windows, EnergyIsTheMeanSquareAroundAPositionInDecibels) {
    Declicker d = test::scripted_engine({});
    for (int i = 0; i < 1000; ++i) d.pipeline().step(i < 500 ? 0.5f : 0.0f, 0.1f);
    struct Case {
        std::size_t channel;
        std::uint64_t centre, half;
        double db;
    };
    // The span includes both ends, 2 * half + 1 positions. Around 500 with half 9 it covers 491 to
    // 509, of which the 9 up to 499 hold 0.5, hence 9 / 19. A span cut at either end of the stream
    // is averaged over the samples it has.
    const Case cases[] = {
        {0, 100, 10, 10.0 * std::log10(0.25 + 1e-20)},
        {0, 5, 10, 10.0 * std::log10(0.25 + 1e-20)},          // cut at the stream start
        {0, 500, 9, 10.0 * std::log10(0.25 * 9 / 19 + 1e-20)}, // half the window silent
        {0, 995, 10, -200.0},                                  // silence: the 1e-20 floor
        {1, 995, 10, 10.0 * std::log10(double(0.1f) * double(0.1f) + 1e-20)},  // cut at the newest
        {0, 2000, 10, -200.0},                                 // nothing stored there yet
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(d.pipeline().energy_db(c.channel, c.centre, c.half), c.db, 1e-9)
            << c.channel << " " << c.centre << " " << c.half;
    }
}

}  // namespace
}  // namespace lathe
