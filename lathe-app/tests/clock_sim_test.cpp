// Rate matching between two device clocks in simulated time: after a
// minute's warm-up the ring never runs dry, never overflows and is never
// thrown away, the trim settles on the clocks' offset, and no frame is lost
// from the books.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clock_sim.h"

namespace lathe::app::sim {

void PrintTo(const ClockCase& c, std::ostream* out) { *out << describe(c); }

namespace {

class RateMatching : public testing::TestWithParam<ClockCase> {};

TEST_P(RateMatching, HoldsTheLevelAndLearnsTheOffset) {
    const ClockCase& c = GetParam();
    const ClockTally t = simulate(c);
    EXPECT_EQ(t.underruns, 0u);
    EXPECT_EQ(t.resyncs, 0u);
    EXPECT_EQ(t.overflows, 0u);
    EXPECT_NEAR(t.trim_mean, c.offset_ppm, 50.0);
    EXPECT_EQ(t.produced, t.consumed + t.stored + t.dropped);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RateMatching, testing::ValuesIn(acceptance_cases(300.0)),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                             const ClockCase& c = info.param;
                             std::string name = std::to_string(c.in_rate) + "to" + std::to_string(c.out_rate) + "_" +
                                                std::to_string(c.in_block) + "x" + std::to_string(c.out_block) + "_";
                             name += (c.offset_ppm < 0 ? "minus" : "plus") + std::to_string(int(std::abs(c.offset_ppm)));
                             return name;
                         });

}  // namespace
}  // namespace lathe::app::sim
