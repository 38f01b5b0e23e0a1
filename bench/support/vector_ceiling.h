#pragma once
// This core's ceiling for the network's arithmetic: how many multiply-adds
// per second it does at a kernel's vector width when nothing but independent
// multiplies and adds (never fused, as the network's kernels do them) stand
// in the way. The network's own rate over this ceiling shows how much of the
// core its kernels use, and so where speed can still come from.
#include <cstddef>

#include "lathe/net.h"

namespace lathe::bench {

// Multiply-adds per second on one core, for the vector width of `kernel`
// (16 lanes for avx512, 8 for avx2, 1 for scalar), by the thread's processor
// clock, the best of `runs` runs of a few milliseconds each.
double multiply_add_ceiling(net::Kernel kernel, std::size_t runs = 7);

}  // namespace lathe::bench
