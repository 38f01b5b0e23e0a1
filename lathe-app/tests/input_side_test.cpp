// The input callback, with units whose engines repair every sample beyond
// 0.6 in magnitude, so that repairs happen whatever the detector has learnt.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "lathe/app/input_side.h"
#include "test_audio.h"

namespace lathe::app {
namespace {

using plugin::OutputMode;
using plugin::PercussionProtection;

std::vector<plugin::Dsp> oracle_units() {
    std::vector<plugin::Dsp> units;
    // The order matters: the tests expect protection 0, 1 and 2 to select the unit at the same
    // index.
    for (const auto level : {PercussionProtection::Off, PercussionProtection::Standard, PercussionProtection::Extended}) {
        units.push_back(plugin::test::oracle_dsp(48000.0f, level));
    }
    return units;
}

struct Rig {
    // A slot holds one sample and a stereo frame takes two, so the default ring has room for 48000
    // frames.
    explicit Rig(std::size_t channels, audio::Route route = {0, 1}, std::size_t ring_slots = 2 * 48000)
        : ring(SampleRing::create(ring_slots)),
          side(shared, oracle_units(), std::move(ring.first), channels, 2.75f, route) {}

    // Interleaved frames of `channels` channels: channel c of frame f from `signal`.
    template <class Sample = float>
    void feed(const std::vector<Sample>& block) {
        side.process<Sample>(block);
    }
    // Everything the ring holds, as left and right.
    plugin::test::StereoAudio drain() {
        plugin::test::StereoAudio out;
        float l, r;
        // Samples alternate left and right, so the pairing holds only as long as frames enter the
        // ring whole.
        while (ring.second.pop(l) && ring.second.pop(r)) {
            out.left.push_back(l);
            out.right.push_back(r);
        }
        return out;
    }

    // The shared state and the ring are declared ahead of the input side because its constructor
    // uses both, and members are initialised in this order. The producer end is moved into the
    // side, so tests touch the consumer end alone.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>(0, 0, 50.0f);
    std::pair<SampleRing::Producer, SampleRing::Consumer> ring;
    InputSide side;
};

// Interleaves a stereo signal into `channels` channels, left and right at
// the given positions, the other channels at a quiet constant.
std::vector<float> interleave(const plugin::test::StereoAudio& s, std::size_t channels, std::size_t l, std::size_t r) {
    // The constant fills the channels that carry no signal, so reading a wrong channel changes the
    // result. Should both positions be equal, the right signal overwrites the left.
    std::vector<float> block(s.left.size() * channels, 0.01f);
    for (std::size_t f = 0; f < s.left.size(); ++f) {
        block[f * channels + l] = s.left[f];
        block[f * channels + r] = s.right[f];
    }
    return block;
}

float peak_of(const std::vector<float>& x) {
    float peak = 0.0f;
    // A NaN compares false and leaves the peak as it was; an empty signal gives 0.
    for (const float v : x) peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST(InputSide, ProcessesLongBlocksInChunksThroughTheActiveUnit) {
    Rig rig(2);
    const plugin::test::StereoAudio music = plugin::test::clicky_music(2500);
    rig.feed(interleave(music, 2, 0, 1));

    // The reference works on a copy, because the untouched input is still needed for the peak
    // check below.
    plugin::test::StereoAudio expected = music;
    plugin::Dsp reference = plugin::test::oracle_dsp();
    plugin::test::run(reference, expected);
    const plugin::test::StereoAudio pushed = rig.drain();
    // Exact equality, length included: splitting the block into chunks must not change a single
    // sample or lose a frame.
    EXPECT_EQ(pushed.left, expected.left);
    EXPECT_EQ(pushed.right, expected.right);

    const Shared& s = *rig.shared;
    EXPECT_EQ(s.in_callbacks.load(), 1u);
    EXPECT_EQ(s.max_in_block.load(), 2500u);
    EXPECT_EQ(s.overflows.load(), 0u);
    // The peak is that of the input, before any repair.
    EXPECT_EQ(s.in_peak(), std::max(peak_of(music.left), peak_of(music.right)));
    EXPECT_EQ(s.stats->processed.load(), 2500u);
    EXPECT_EQ(s.stats->latency.load(), reference.latency());
    EXPECT_EQ(s.stats->regions.load(), reference.regions());
    // Makes sure that something was repaired; otherwise audio passed straight through could
    // satisfy the comparison.
    EXPECT_GT(reference.regions(), 0u);
    EXPECT_EQ(s.stats->sample_rate(), 48000.0f);
}

TEST(InputSide, EdgeCases) {
    {
        SCOPED_TRACE("a block shorter than one frame");
        Rig rig(4);
        // Three samples over four channels make 0 whole frames. The callback still counts, but the
        // 0.9 reaches neither the peak nor the ring.
        rig.feed(std::vector<float>{0.9f, 0.9f, 0.9f});
        EXPECT_EQ(rig.shared->in_callbacks.load(), 1u);
        EXPECT_EQ(rig.shared->max_in_block.load(), 0u);
        EXPECT_EQ(rig.shared->in_peak(), 0.0f);
        EXPECT_EQ(rig.ring.second.stored(), 0u);
        EXPECT_EQ(rig.shared->stats->latency.load(), rig.side.dsp(0).latency());  // written all the same
        EXPECT_EQ(rig.shared->stats->processed.load(), 0u);
    }
    {
        SCOPED_TRACE("protection chosen before the first block, then switched");
        Rig rig(2);
        rig.shared->protection = 1;
        rig.feed(std::vector<float>(600, 0.1f));
        EXPECT_EQ(rig.side.active(), 1u);
        EXPECT_EQ(rig.shared->stats->latency.load(), rig.side.dsp(1).latency());
        rig.shared->protection = 0;
        // 200 samples are 100 stereo frames. Without the restart the count would be 400, as the
        // block before held 300.
        rig.feed(std::vector<float>(200, 0.1f));
        EXPECT_EQ(rig.side.active(), 0u);
        EXPECT_EQ(rig.shared->stats->processed.load(), 100u);  // restarted with the switch
        rig.shared->protection = 9;
        rig.feed(std::vector<float>(200, 0.1f));
        EXPECT_EQ(rig.side.active(), 2u);  // any level above 2 is extended
    }
    {
        SCOPED_TRACE("output mode from bypass and monitor");
        struct Mode {
            std::uint8_t bypass, monitor;
            OutputMode mode;
        };
        // Bypass wins over monitor: with both at 1 the mode is Dry. The value 3 shows that bypass
        // is not limited to 1.
        for (const Mode m : {Mode{1, 1, OutputMode::Dry}, Mode{0, 1, OutputMode::Clicks},
                             Mode{0, 2, OutputMode::Repaired}, Mode{3, 0, OutputMode::Dry}}) {
            Rig rig(2);
            rig.shared->bypass = m.bypass;
            rig.shared->monitor = m.monitor;
            rig.feed(std::vector<float>(64, 0.1f));
            EXPECT_EQ(rig.side.dsp(0).mode(), m.mode) << int(m.bypass) << " " << int(m.monitor);
        }
    }
    {
        SCOPED_TRACE("mono route on the third of four channels");
        // Both sides of the route read channel 2.
        Rig rig(4, {2, 2});
        const plugin::test::StereoAudio music = plugin::test::clicky_music(3000);
        // The right signal goes to channel 0, outside the route, so it must show up in neither the
        // output nor the peak.
        rig.feed(interleave(music, 4, 2, 0));
        plugin::test::StereoAudio expected{music.left, music.left};
        plugin::Dsp reference = plugin::test::oracle_dsp();
        plugin::test::run(reference, expected);
        const plugin::test::StereoAudio pushed = rig.drain();
        EXPECT_EQ(pushed.left, expected.left);
        EXPECT_EQ(pushed.right, expected.left);
        EXPECT_EQ(rig.shared->in_peak(), peak_of(music.left));
    }
    {
        SCOPED_TRACE("a ring with one free slot drops the frame whole");
        // Three frames need 6 slots and there are 5. Two frames fill 4, and the third is dropped
        // though one slot is free, because half a frame would shift left and right for everything
        // after it. The overflow count goes up by one for the frame, not by its two samples.
        Rig rig(2, {0, 1}, 5);
        rig.feed(std::vector<float>(6, 0.1f));
        EXPECT_EQ(rig.ring.second.stored(), 4u);
        EXPECT_EQ(rig.shared->overflows.load(), 1u);
    }
    {
        SCOPED_TRACE("a NaN sample is processed but never the peak");
        Rig rig(2);
        std::vector<float> block(512, 0.25f);
        // Index 100 is the left sample of frame 50. All 256 frames must still reach the ring,
        // which makes 512 samples.
        block[100] = std::numeric_limits<float>::quiet_NaN();
        rig.feed(block);
        EXPECT_EQ(rig.ring.second.stored(), 512u);
        EXPECT_EQ(rig.shared->in_peak(), 0.25f);
    }
    {
        SCOPED_TRACE("an infinite peak is not published");
        Rig rig(2);
        // The finite 0.5 in the same block is not published either, so the peak stays at its
        // initial 0.
        rig.feed(std::vector<float>{0.5f, std::numeric_limits<float>::infinity()});
        EXPECT_EQ(rig.shared->in_peak(), 0.0f);
    }
}

TEST(InputSide, ConvertsIntegerSamples) {
    EXPECT_EQ(to_float<std::int16_t>(-32768), -1.0f);
    // 32767 / 32768 is exactly this value, so full scale is reached on the negative side only.
    EXPECT_EQ(to_float<std::int16_t>(32767), 0.999969482421875f);
    EXPECT_EQ(to_float<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f);
    // The maximum, 2147483647, has no exact float and rounds up to 2147483648, which scales to 1.
    EXPECT_EQ(to_float<std::int32_t>(std::numeric_limits<std::int32_t>::max()), 1.0f);  // nearest float first

    Rig rig(2);
    // The samples become -1 and 0.5, so the peak also shows that the magnitude is taken after
    // conversion.
    rig.feed(std::vector<std::int16_t>{-32768, 16384});
    EXPECT_EQ(rig.shared->in_peak(), 1.0f);
}

TEST(InputSide, AllocatesNothingPerBlock) {
    Rig rig(2);
    const std::vector<float> block = interleave(plugin::test::clicky_music(2500), 2, 0, 1);
    // The first block runs before counting starts, so the count covers repeated blocks, not first
    // use.
    rig.feed(block);
    test::AllocationScope scope;
    for (int i = 0; i < 20; ++i) {
        // Together the two remainders go through all six pairs of protection and bypass every 6
        // rounds, so switching units is covered as well.
        rig.shared->protection = std::uint8_t(i % 3);
        rig.shared->bypass = std::uint8_t(i % 2);
        rig.feed(block);
        float discard;
        // Emptied by hand because drain grows vectors, which would be counted. Left alone, 21
        // blocks of 5000 samples would make 105000 and overflow the 96000 slots.
        while (rig.ring.second.pop(discard)) {
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace lathe::app
