// The trainer's golden vectors: a synthetic stereo clip with the features and
// logits that the training code computes for it with the embedded model. The
// C++ detector must agree, or the trained weights mean something else here
// than they did in training.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lathe/net.h"

namespace lathe {
namespace {

constexpr double feature_tolerance = 1e-9;
constexpr double logit_tolerance = 1e-4;

// Little-endian values of type T from one golden file.
template <typename T>
std::vector<T> read_golden(const std::string& name) {
    // The path comes from this source file's location as the compiler saw it, so the golden files
    // must still be in the source tree when the test runs.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "golden" / name;
    std::ifstream in(path, std::ios::binary);
    // The ASSERT macros return void and cannot be used in a function with a result, so after a
    // failed open reading goes on and gives an empty vector.
    EXPECT_TRUE(in) << "cannot open " << path;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.size() % sizeof(T), 0u) << path;
    std::vector<T> values(bytes.size() / sizeof(T));
    // The bytes are copied as they stand, with no swapping, so the values are right only on a
    // little-endian host.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

struct Golden {
    std::vector<float> clip = read_golden<float>("clip.f32");          // [T][2]
    std::vector<double> features = read_golden<double>("features.f64");  // [T][2][g1, g2]
    std::vector<float> logits = read_golden<float>("logits.f32");      // [T/4][2][4]

    std::size_t samples() const { return clip.size() / 2; }
};

TEST(GoldenVectors, FeaturesMatchTheTrainer) {
    const Golden golden;
    // An empty clip would satisfy the size check below and skip the loop, leaving `worst` at zero,
    // so the length is checked first.
    ASSERT_GT(golden.samples(), 4096u);
    ASSERT_EQ(golden.features.size(), golden.samples() * 4);
    FeatureState state(Model::embedded().features);
    double worst = 0.0;
    for (std::size_t i = 0; i < golden.samples(); ++i) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const FeaturePair pair = state.channel(ch, golden.clip[2 * i + ch]);
            // Each sample holds four values, left pair first: sample 10 of the right channel is at
            // 42 and 43. The golden doubles are narrowed to float before the comparison.
            worst = std::fmax(worst, std::fabs(pair.g1 - static_cast<float>(golden.features[4 * i + 2 * ch])));
            worst = std::fmax(worst, std::fabs(pair.g2 - static_cast<float>(golden.features[4 * i + 2 * ch + 1])));
        }
    }
    EXPECT_LE(worst, feature_tolerance);
}

class GoldenLogits : public ::testing::TestWithParam<net::Kernel> {};

TEST_P(GoldenLogits, DetectorReproducesTheTrainer) {
    if (GetParam() == net::Kernel::avx2 && !net::avx2_available()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    const Golden golden;
    // Each four samples give eight logits, hence two per sample; a clip ending mid-frame would not
    // fit this count.
    ASSERT_EQ(golden.logits.size(), golden.samples() * 2);
    Detector detector(Model::embedded(), GetParam());
    double worst = 0.0;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < golden.samples(); ++i) {
        const auto logits = detector.push(golden.clip[2 * i], golden.clip[2 * i + 1]);
        ASSERT_EQ(logits.has_value(), i % logits_per_frame == logits_per_frame - 1) << "push " << i;
        if (!logits) continue;
        // Left logits come before right ones within a frame: frame 5 starts at 40, with left at 40
        // to 43 and right at 44 to 47.
        const float* expected = &golden.logits[frames * 2 * logits_per_frame];
        for (std::size_t r = 0; r < logits_per_frame; ++r) {
            worst = std::fmax(worst, std::fabs(logits->left[r] - expected[r]));
            worst = std::fmax(worst, std::fabs(logits->right[r] - expected[logits_per_frame + r]));
        }
        ++frames;
    }
    EXPECT_EQ(frames, golden.samples() / logits_per_frame);
    EXPECT_LE(worst, logit_tolerance);
}

// AVX-512 is not listed here; net_test.cpp compares it with the scalar kernel bit for bit where
// the processor has it.
INSTANTIATE_TEST_SUITE_P(Kernels, GoldenLogits,
                         ::testing::Values(net::Kernel::scalar, net::Kernel::avx2));

}  // namespace
}  // namespace lathe
