#pragma once
// One channel's record inside the engine: its rings, its region forming and
// the regions on their way to repair.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine_plan.h"
#include "lathe/model.h"
#include "lathe/post.h"
#include "lathe/ring.h"

namespace lathe::engine {

// A half-open range of input positions.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// Closed repair windows waiting for their right context, oldest first.
using WindowQueue = Ring<Range, queue_capacity>;

struct Channel {
    // Rings of `capacity` input samples; regions formed at the model's threshold.
    Channel(const PostConfig& post, std::uint64_t capacity);

    // Bytes of the rings.
    std::size_t buffer_bytes() const noexcept;
    void reset() noexcept;

    RegionFormer regions;
    // Input position n at slot n mod capacity: the input as it came, the
    // working copy repairs are written into, and the flag of samples to repair.
    std::vector<float> raw;
    std::vector<double> work;
    std::vector<std::uint8_t> flags;
    // The accepted region that may still grow, the window of nearby closed
    // regions, and the windows waiting for their right context.
    std::optional<Range> marked;
    std::optional<Range> window;
    WindowQueue queue;
    // Input position before which no further region can start.
    std::uint64_t settled = 0;
    // The marked region's repair at the output deadline failed: it is left
    // as it came in.
    bool failed = false;
};

}  // namespace lathe::engine
