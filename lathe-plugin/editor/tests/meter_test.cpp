#include "lathe/editor/meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alloc_counter.h"
#include "lathe/saturate.h"

namespace lathe::editor {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_untouched(const Meter& meter) {
    EXPECT_TRUE(meter.samples().empty());
    EXPECT_TRUE(meter.rates().empty());
    EXPECT_EQ(meter.next_at(), 0u);
    EXPECT_EQ(meter.last_pos(), 0u);
}

TEST(Meter, RatesThatAreNotPositiveAndFiniteChangeNothing) {
    for (const double rate : {0.0, -48000.0, kNaN, kInf, -kInf}) {
        Meter meter;
        for (std::uint64_t pos = 0; pos < 200000; pos += 800) meter.update(pos, pos / 1000, rate);
        SCOPED_TRACE(rate);
        expect_untouched(meter);
        EXPECT_FALSE(meter.current(rate));
    }
}

TEST(Meter, AtFortyEightKilohertzTheFirstValueIs240AtOneSecondAndNothingAllocates) {
    Meter meter;
    const test::AllocationScope allocations;
    std::size_t most_snapshots = 0;
    std::uint64_t first_value_at = 0;
    for (std::uint64_t pos = 0; pos <= 48000 * 120; pos += 800) {
        meter.update(pos, pos / 12000, 48000);
        most_snapshots = std::max(most_snapshots, meter.samples().size());
        if (first_value_at == 0 && !meter.rates().empty()) {
            first_value_at = pos;
            EXPECT_DOUBLE_EQ(meter.rates().back(), 240.0);
        }
        const auto& samples = meter.samples();
        for (std::size_t i = 1; i < samples.size(); ++i) {
            ASSERT_GE(samples[i].pos - samples[i - 1].pos, 12000u);  // a snapshot at most every 12,000 samples
        }
    }
    EXPECT_EQ(first_value_at, 48000u);
    EXPECT_LE(most_snapshots, 42u);
    EXPECT_EQ(meter.rates().size(), 60u);
    for (std::size_t i = 0; i < meter.rates().size(); ++i) EXPECT_DOUBLE_EQ(meter.rates()[i], 240.0);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(Meter, TheCurrentRateNeedsAUsableSampleRate) {
    // As when a new audio run publishes rate 0 before its first block.
    Meter meter;
    for (std::uint64_t pos = 0; pos <= 48000 * 12; pos += 800) meter.update(pos, pos / 12000, 48000);
    EXPECT_DOUBLE_EQ(*meter.current(48000), 240.0);
    for (const double rate : {0.0, kNaN, kInf}) EXPECT_FALSE(meter.current(rate)) << rate;
}

TEST(Meter, AStoppedStreamTakesNoSnapshotsOrValues) {
    // At 0.5 Hz a quarter second and a whole second round down to no samples
    // at all; a second still lasts at least one sample.
    for (const double rate : {0.5, 48000.0}) {
        Meter meter;
        const auto step = static_cast<std::uint64_t>(std::max(rate / 50, 1.0));
        std::uint64_t pos = 0;
        for (int frame = 0; frame < 1000; ++frame) {
            pos += step;
            meter.update(pos, pos / 3, rate);
        }
        const auto snapshots = meter.samples().size();
        const auto values = meter.rates().size();
        const auto shown = meter.current(rate);
        for (int frame = 0; frame < 500; ++frame) meter.update(pos, pos / 3, rate);
        SCOPED_TRACE(rate);
        EXPECT_EQ(meter.samples().size(), snapshots);
        EXPECT_EQ(meter.rates().size(), values);
        EXPECT_EQ(meter.current(rate), shown);
    }
}

TEST(Meter, ALowerPositionClearsSnapshotsAndHistoryAtOnce) {
    Meter meter;
    for (std::uint64_t pos = 0; pos <= 48000 * 5; pos += 800) meter.update(pos, pos / 12000, 48000);
    ASSERT_FALSE(meter.rates().empty());
    meter.update(1600, 7, 48000);
    ASSERT_EQ(meter.samples().size(), 1u);
    EXPECT_EQ(meter.samples().front().pos, 1600u);
    EXPECT_EQ(meter.samples().front().count, 7u);
    EXPECT_TRUE(meter.rates().empty());
    EXPECT_EQ(meter.next_at(), 1600u + 48000u);  // no value from one snapshot, but a second later
    EXPECT_FALSE(meter.current(48000));
}

TEST(Meter, AfterAPauseTheRateIsTheAverageOverThePauseAndOneValueIsTaken) {
    Meter meter;
    for (std::uint64_t pos = 0; pos <= 48000 * 20; pos += 800) meter.update(pos, pos / 12000, 48000);
    const std::size_t values = meter.rates().size();
    const Snapshot before = meter.samples().back();
    // Thirty seconds later, with 30 more repairs.
    const std::uint64_t later = before.pos + 48000 * 30;
    meter.update(later, before.count + 30, 48000);
    ASSERT_EQ(meter.samples().size(), 2u);
    EXPECT_EQ(meter.samples().front().pos, before.pos);
    EXPECT_EQ(meter.rates().size(), values + 1);
    EXPECT_DOUBLE_EQ(meter.rates().back(), 60.0);
    EXPECT_DOUBLE_EQ(*meter.current(48000), 60.0);
}

TEST(Meter, EqualitiesAppendDropAndTakeAValue) {
    // Rate 4 Hz: spacing 1 sample, window 40, a second of 4 samples.
    Meter meter;
    meter.update(0, 0, 4);
    EXPECT_EQ(meter.next_at(), 4u);
    meter.update(1, 1, 4);  // exactly one spacing later: appended
    EXPECT_EQ(meter.samples().size(), 2u);
    meter.update(4, 2, 4);  // exactly at next_at, covering exactly one second: a value
    ASSERT_EQ(meter.rates().size(), 1u);
    EXPECT_DOUBLE_EQ(meter.rates().back(), 2 * 60.0 / 1.0);
    for (std::uint64_t pos = 5; pos <= 41; ++pos) meter.update(pos, 2, 4);
    // (1, 1) lies exactly a window behind 41, so (0, 0) before it is dropped.
    EXPECT_EQ(meter.samples().front().pos, 1u);
}

TEST(Meter, TheHistoryKeepsTheLatestSixtyValues) {
    Meter meter;
    for (std::uint64_t pos = 0; pos <= 48000 * 61; pos += 800) {
        // 240 per minute for the first ten seconds, none after.
        meter.update(pos, std::min<std::uint64_t>(pos, 48000 * 10) / 12000, 48000);
    }
    ASSERT_EQ(meter.rates().size(), 60u);
    EXPECT_GT(meter.rates().front(), 0.0);  // the first second's value was pushed out, the second's kept
    EXPECT_DOUBLE_EQ(meter.rates().back(), 0.0);
}

TEST(Meter, AFullRingOfSnapshotsDropsItsOldest) {
    // A slow rate packs snapshots one sample apart; faster ones without a
    // restart keep them all inside their longer windows.
    Meter meter;
    std::uint64_t pos = 0;
    for (; pos < 80; ++pos) meter.update(pos, pos, 7.9);
    for (int frame = 0; frame < 40; ++frame, pos += 12000) meter.update(pos, pos, 48000);
    for (int frame = 0; frame < 30; ++frame, pos += 250000) meter.update(pos, pos, 1e6);
    EXPECT_EQ(meter.samples().size(), Meter::kSnapshots);
    EXPECT_EQ(meter.samples().back().pos, pos - 250000);
    for (std::size_t i = 1; i < meter.samples().size(); ++i) {
        EXPECT_LT(meter.samples()[i - 1].pos, meter.samples()[i].pos);
    }
}

TEST(Meter, SaturateTruncatesAndClamps) {
    EXPECT_EQ(to_u64_saturating(12000.9), 12000u);
    EXPECT_EQ(to_u64_saturating(-1), 0u);
    EXPECT_EQ(to_u64_saturating(kNaN), 0u);
    EXPECT_EQ(to_u64_saturating(0x1p64), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(to_u64_saturating(kInf), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace lathe::editor
