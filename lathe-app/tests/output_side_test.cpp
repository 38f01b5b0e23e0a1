// The output callback: when it starts playing, when it throws a backlog
// away, how it trims the ratio and reads between frames, how it runs dry
// and which channels it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "lathe/app/output_side.h"

namespace lathe::app {
namespace {

struct Rig {
    Rig(std::uint32_t in_rate, std::uint32_t out_rate, bool locked, std::size_t channels = 2,
        audio::Route route = {0, 1})
        : ring(SampleRing::create(2 * std::size_t{in_rate})),
          side(shared, std::move(ring.second), channels, in_rate, out_rate, locked, route),
          channels(channels) {}

    // Stores frames that count up from 1: left n, right n / 2.
    void store(std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++next) {
            ring.first.push(float(next));
            ring.first.push(0.5f * float(next));
        }
    }
    std::vector<float> play(std::size_t frames) {
        std::vector<float> block(frames * channels, 9.0f);
        side.process<float>(block);
        return block;
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>(0, 0, 50.0f);
    std::pair<SampleRing::Producer, SampleRing::Consumer> ring;
    OutputSide side;
    std::size_t channels;
    std::size_t next = 1;
};

bool silent(const std::vector<float>& block) {
    return std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; });
}

TEST(OutputSide, LockedRunPlaysTheFramesUnaltered) {
    Rig rig(48000, 48000, true);
    rig.store(800);
    std::vector<float> heard;
    for (int b = 0; b < 8; ++b) {
        const auto block = rig.play(256);
        heard.insert(heard.end(), block.begin(), block.end());
        rig.store(256);
    }
    // Two frames behind the newest frame taken: the first three are silence.
    for (std::size_t f = 0; f < heard.size() / 2; ++f) {
        const float expected = f < 3 ? 0.0f : float(f - 2);
        ASSERT_EQ(heard[2 * f], expected) << f;
        ASSERT_EQ(heard[2 * f + 1], 0.5f * expected) << f;
    }
    EXPECT_EQ(rig.side.ratio(), 1.0);
    EXPECT_EQ(rig.side.frac(), 0.0);
    EXPECT_EQ(rig.shared->clock_trim_ppm.load(), 0.0f);

    rig.store(12000 + 800);  // a backlog beyond the margin goes even when locked
    rig.play(256);
    EXPECT_EQ(rig.shared->resyncs.load(), 1u);
}

TEST(OutputSide, TargetAndResyncFrom48To44) {
    // 512-frame output blocks at 44.1 kHz are 557.28 input frames; with input
    // blocks of 512 the target is 240 + 2 x 557.28 = 1354.56 frames.
    Rig rig(48000, 44100, false);
    rig.shared->max_in_block = 512;
    rig.store(1354);
    EXPECT_TRUE(silent(rig.play(512)));
    EXPECT_FALSE(rig.side.running());
    rig.store(1);
    EXPECT_FALSE(silent(rig.play(512)));
    EXPECT_TRUE(rig.side.running());

    Rig backlog(48000, 44100, false);
    backlog.shared->max_in_block = 512;
    backlog.store(1355);
    backlog.play(512);  // starts, and takes 557 or 558 frames
    const std::size_t taken = backlog.side.frames_taken();
    backlog.store(13354 - (1355 - taken));
    backlog.play(512);
    EXPECT_EQ(backlog.shared->resyncs.load(), 0u);
    backlog.store(1 + backlog.side.frames_taken() - taken);
    backlog.play(512);
    EXPECT_EQ(backlog.shared->resyncs.load(), 1u);
    EXPECT_EQ(backlog.side.frames_discarded(), 12000u);  // 13355 - 1354.56, truncated
}

TEST(OutputSide, TrimIsClampedAtAThousandPpm) {
    Rig rig(48000, 48000, false);
    rig.store(752 + 4800);  // 100 ms above the target of 256-frame blocks
    rig.play(256);
    ASSERT_TRUE(rig.side.running());
    rig.play(256);
    EXPECT_EQ(rig.side.ratio(), 1.001);
    EXPECT_NEAR(rig.shared->clock_trim_ppm.load(), 1000.0f, 0.01f);
}

TEST(OutputSide, ReadsARampExactlyRatioApart) {
    // The cubic reproduces a straight line, so each output frame lies
    // `ratio` input frames beyond the one before.
    Rig rig(48000, 44100, false);
    rig.store(1400);
    rig.play(512);  // the history starts from silence
    rig.store(557);
    for (int b = 0; b < 40; ++b) {
        const auto block = rig.play(512);
        for (std::size_t f = 1; f < 512; ++f) {
            ASSERT_NEAR(block[2 * f] - block[2 * f - 2], rig.side.ratio(), 2e-3) << b << " " << f;
            ASSERT_NEAR(block[2 * f + 1] - block[2 * f - 1], 0.5 * rig.side.ratio(), 1e-3) << b << " " << f;
        }
        rig.store(b % 4 == 0 ? 558 : 557);
    }
    EXPECT_EQ(rig.shared->underruns.load(), 0u);
    EXPECT_NE(rig.side.ratio(), 48000.0 / 44100.0);  // trimmed
}

TEST(OutputSide, RunsDryMidBlockThenWaitsForTheTarget) {
    Rig rig(48000, 48000, false);
    rig.store(800);
    rig.play(256);
    ASSERT_TRUE(rig.side.running());
    const auto block = rig.play(1024);
    EXPECT_EQ(rig.shared->underruns.load(), 1u);
    EXPECT_FALSE(rig.side.running());
    // Sound up to the frame that ran dry, silence after it.
    const auto first_silent = std::find(block.begin(), block.end(), 0.0f) - block.begin();
    EXPECT_GT(first_silent, 2 * 500);
    EXPECT_LT(first_silent, 2 * 560);
    EXPECT_TRUE(std::all_of(block.begin() + first_silent, block.end(), [](float x) { return x == 0.0f; }));

    rig.store(500);
    EXPECT_TRUE(silent(rig.play(256)));  // below the target of 752 frames
    EXPECT_EQ(rig.shared->underruns.load(), 1u);
    rig.store(300);
    EXPECT_FALSE(silent(rig.play(256)));
}

TEST(OutputSide, WritesOnlyTheRoutedChannels) {
    Rig stereo(48000, 48000, true, 4, {3, 1});
    stereo.store(800);
    const auto block = stereo.play(8);
    // Frame 7 plays input frame 5: left 5 on channel 3, right 2.5 on channel 1.
    EXPECT_EQ((std::vector<float>(block.begin() + 28, block.end())), (std::vector<float>{0.0f, 2.5f, 0.0f, 5.0f}));

    Rig mono(48000, 48000, true, 3, {1, 1});
    mono.store(800);
    const auto averaged = mono.play(8);
    EXPECT_EQ((std::vector<float>(averaged.begin() + 21, averaged.end())), (std::vector<float>{0.0f, 3.75f, 0.0f}));
}

TEST(OutputSide, ConvertsToIntegerSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(from_float<std::int16_t>(1.0f), 32767);
    EXPECT_EQ(from_float<std::int16_t>(-1.0f), -32768);
    EXPECT_EQ(from_float<std::int16_t>(-0.99999f), -32767);  // towards zero
    EXPECT_EQ(from_float<std::int16_t>(nan), 0);
    EXPECT_EQ(from_float<std::int32_t>(1.0f), 2147483647);
    EXPECT_EQ(from_float<std::int32_t>(-1.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(from_float<std::int32_t>(-5.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(from_float<std::int32_t>(nan), 0);

    Rig rig(48000, 48000, true);
    rig.store(800);
    std::vector<std::int16_t> block(16, 7);
    rig.side.process<std::int16_t>(block);
    EXPECT_EQ(block[14], 32767);  // 5.0 saturates
}

TEST(OutputSide, AZeroFrameBlockStillCountsAndPublishes) {
    Rig rig(48000, 48000, false);
    rig.shared->underruns = 5;
    rig.store(240);
    rig.play(0);  // the target of a zero-frame block is 5 ms
    EXPECT_TRUE(rig.side.running());
    EXPECT_EQ(rig.shared->out_callbacks.load(), 1u);
    EXPECT_EQ(rig.shared->underruns.load(), 0u);
    EXPECT_EQ(rig.side.frames_taken(), 0u);
}

TEST(OutputSide, AllocatesNothingPerBlock) {
    Rig rig(48000, 44100, false);
    rig.store(2000);
    std::vector<float> block(2 * 512);
    test::AllocationScope scope;
    for (int b = 0; b < 100; ++b) {
        rig.side.process<float>(block);
        for (int i = 0; i < 557; ++i) rig.ring.first.push(0.1f), rig.ring.first.push(0.2f);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace lathe::app
