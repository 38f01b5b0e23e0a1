#pragma once
// The stereo buffer of the tests, test hosts and benchmarks: two channels of
// 32-bit float samples of equal length.
#include <cstddef>
#include <vector>

namespace lathe::test {

struct StereoAudio {
    std::vector<float> left;
    std::vector<float> right;

    // Two channels of `frames` zeros.
    static StereoAudio silence(std::size_t frames) {
        return {std::vector<float>(frames), std::vector<float>(frames)};
    }
    std::size_t frames() const noexcept { return left.size(); }
    std::vector<float>& channel(std::size_t c) noexcept { return c == 0 ? left : right; }
    const std::vector<float>& channel(std::size_t c) const noexcept { return c == 0 ? left : right; }
};

}  // namespace lathe::test
