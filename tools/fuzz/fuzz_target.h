#pragma once
// What one fuzz target defines. fuzz_main.cpp hands these to libFuzzer:
// `check` runs one input, `mutate` changes an input knowing its structure,
// `seeds` are the real files the target reads, and `flags` are libFuzzer
// options the target needs (a command line may override them).
//
// A broken promise stops the program through `require`, so that libFuzzer
// keeps the input as a crash, as it does for a sanitizer's report.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/invariant.h"

namespace lathe::fuzz {

using Random = std::minstd_rand;

// --- defined by each target ----------------------------------------------------

std::vector<std::string> seeds();
std::vector<std::string> flags();
// One mutation that keeps the input's structure readable most of the time.
// The result may be longer than `max_size`; the caller then falls back on a
// byte-level mutation.
std::string mutate(std::string input, std::size_t max_size, Random& random);
void check(std::string_view input);

// --- shared -----------------------------------------------------------------------

// libFuzzer's own byte-level mutation, which knows nothing of the structure.
std::string mutate_bytes(std::string input, std::size_t max_size);

// A number drawn uniformly from 0 .. n-1 (n > 0).
inline std::size_t pick(Random& random, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

}  // namespace lathe::fuzz

// Stops with the promise that broke and where.
#define LATHE_FUZZ_REQUIRE(condition, what)                                                       \
    do {                                                                                          \
        if (!(condition)) ::lathe::stop_program("%s:%d: broken promise: %s", __FILE__, __LINE__, \
                                                what);                                            \
    } while (false)
