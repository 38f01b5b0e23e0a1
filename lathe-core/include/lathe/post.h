#pragma once
// The contrast gate: a click is a sharp local event, so the curvature inside a
// candidate region should stand far above the typical curvature around it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lathe::post {

// Peak curvature |x[i-1] + (x[i+1] - 2 x[i])| over the region [a, b) divided by
// the median curvature of up to `context` samples on each side, leaving out a
// guard of 20 samples next to the region. Degenerate regions give 0.0, a region
// of NaN curvature gives -infinity. `scratch` holds the background; its previous
// contents are discarded and its capacity is reused.
double contrast_with_scratch(std::span<const float> x, std::size_t a, std::size_t b,
                             std::uint64_t context, std::vector<double>& scratch) noexcept;

}  // namespace lathe::post
