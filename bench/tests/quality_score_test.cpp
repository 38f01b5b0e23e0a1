/*
 * Checks the tallies that score a repair, using a quiet sine with 0.01 added to chosen samples.
 * Because the altered spans are known, the expected counts can be worked out by hand. The tests
 * cover touched transients, changes outside the defects, the outcome per click and the error over
 * the whole record.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quality_score.h"

namespace lathe::bench {
namespace {

constexpr double rate_hz = 48000.0;

StereoAudio tone(std::size_t frames) {
    StereoAudio a = StereoAudio::silence(frames);
    for (std::size_t i = 0; i < frames; ++i) a.left[i] = a.right[i] = static_cast<float>(0.1 * std::sin(0.01 * i));
    return a;
}

// Adds 0.01 to the samples [from, to) of a channel.
StereoAudio changed(StereoAudio a, std::size_t channel, std::size_t from, std::size_t to) {
    // The audio is taken by value, so calls can be nested to stack changes while the caller's copy
    // stays as it was.
    for (std::size_t i = from; i < to; ++i) a.channel(channel)[i] += 0.01f;
    return a;
}

TEST(QualityScore, TransientsTouchedOnEitherChannel) {
    const StereoAudio in = tone(2000);
    const std::vector<Transient> transients = {{100, 120}, {500, 520}, {900, 920}};
    TransientTally tally;
    // Sample 119 is the last of the first transient, so a change on one channel is enough to touch
    // it. The other change ends just before 500 and misses the second.
    tally.add(in, changed(changed(in, 1, 119, 121), 0, 480, 500), transients, ChangeRule::any, rate_hz);
    EXPECT_EQ(tally.transients, 3u);
    EXPECT_EQ(tally.touched, 1u);
}

TEST(QualityScore, RegionsReachingPastEveryDefect) {
    const StereoAudio in = tone(2000);
    const std::vector<Click> defects = {{0, 400, 403, 401, 3, 0.0}, {1, 1000, 1002, 1000, 2, 0.0}};
    struct Case {
        std::size_t channel, from, to;
        std::size_t beyond;
    };
    // Within 32 samples of the defect of its own channel, or not.
    for (const Case c : {Case{0, 368, 435, 0}, Case{0, 367, 420, 1}, Case{0, 390, 436, 1}, Case{1, 390, 410, 1},
                         Case{1, 980, 1020, 0}, Case{0, 1500, 1510, 1}}) {
        // For the defect at 400 to 403 the allowed span is 368 to 435; starting at 367 or ending
        // at 436 puts the region beyond.
        RegionTally tally;
        tally.add(in, changed(in, c.channel, c.from, c.to), defects, ChangeRule::any, rate_hz);
        EXPECT_EQ(tally.regions, 1u);
        EXPECT_EQ(tally.longest, c.to - c.from);
        EXPECT_EQ(tally.beyond, c.beyond) << c.channel << " " << c.from << " " << c.to;
    }
    // Two unchanged samples, 403 and 404, are enough to split the change into regions of 3 and 25
    // samples.
    RegionTally two;
    two.add(in, changed(changed(in, 0, 400, 403), 0, 405, 430), defects, ChangeRule::any, rate_hz);
    EXPECT_EQ(two.regions, 2u);
    EXPECT_EQ(two.longest, 25u);
}

TEST(QualityScore, ClicksFoundWorseOrUntouched) {
    const StereoAudio clean = tone(2000);
    // Three clicks of 0.01 on the left: repaired, left alone, and half repaired
    // with a new error beside it.
    const std::vector<Click> clicks = {
        {0, 200, 204, 200, 4, 0.0}, {0, 800, 804, 800, 4, 0.0}, {0, 1400, 1404, 1400, 4, 0.0}};
    StereoAudio defective = clean;
    for (const Click& c : clicks) defective = changed(defective, 0, c.start, c.end);
    // The third click keeps 2 of its 4 wrong samples and gains 10 new ones, so 12 are off instead
    // of 4.
    const StereoAudio repaired = changed(changed(changed(clean, 0, 800, 804), 0, 1402, 1404), 0, 1410, 1420);
    ClickTally tally;
    tally.add(clean, defective, repaired, clicks, rate_hz);
    const ClickBin& bin = tally.bins[width_bin(4)][level_bin(0.0)];
    EXPECT_EQ(bin.clicks, 3u);
    EXPECT_EQ(bin.found, 1u);
    EXPECT_EQ(bin.worse, 1u);
    EXPECT_EQ(bin.untouched, 1u);
}

TEST(QualityScore, RecordErrorOverBothChannels) {
    const StereoAudio clean = tone(1000);
    RecordError error;
    // The errors are equal in size, so their energy goes by sample count: 200 before and 10 after,
    // about -13 dB.
    error.add(clean, changed(changed(clean, 0, 0, 100), 1, 0, 100), changed(clean, 1, 0, 10));
    EXPECT_NEAR(error.change_db(), 10.0 * std::log10(10.0 / 200.0), 1e-3);
}

}  // namespace
}  // namespace lathe::bench
