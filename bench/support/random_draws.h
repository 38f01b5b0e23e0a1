#pragma once
// The draws the seeded generators of benchmark material make.
#include <random>

namespace lathe::bench {

using Rng = std::mt19937_64;

inline double uniform(Rng& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

}  // namespace lathe::bench
