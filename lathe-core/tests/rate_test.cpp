// The sample-rate support bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lathe/rate.h"

namespace lathe::engine {
namespace {

// Rates near a native one count as that rate: 44100.45 passes as 44100, while 44101 does not. In
// the decimated band the lower edge 88199.5 is included and the upper edge 408000 is excluded;
// 407999.97f rounds to 407999.96875, the last float below it.
TEST(RateSupport, BandsAndTheirEdges) {
    using enum RateSupport;
    const struct {
        float rate;
        RateSupport support;
    } cases[] = {
        {44100.0f, Native},
        {48000.0f, Native},
        {44100.45f, Native},
        {47999.6f, Native},
        {44101.0f, Unsupported},
        {64000.0f, Unsupported},
        {88199.5f, ExperimentalDecimated},
        {88199.4f, Unsupported},
        {96000.0f, ExperimentalDecimated},
        {407999.97f, ExperimentalDecimated},
        {408000.0f, Unsupported},
        {22050.0f, Unsupported},
        {0.0f, Unsupported},
        {-48000.0f, Unsupported},
        {std::numeric_limits<float>::quiet_NaN(), Unsupported},
        {std::numeric_limits<float>::infinity(), Unsupported},
    };
    // Streaming the rate names the failing row.
    for (const auto& c : cases) EXPECT_EQ(rate_support(c.rate), c.support) << c.rate;
}

}  // namespace
}  // namespace lathe::engine
