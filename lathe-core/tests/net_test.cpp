#include "lathe/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "stereo_audio.h"

namespace lathe {
namespace {

constexpr FeatureConfig standard_features{.eps = 1e-6, .floor = 1e-5, .nw = 2048, .asinh_scale = 8.0};

NetConfig net_config(std::uint64_t c, std::uint64_t blocks, std::uint64_t stem_k) {
    return NetConfig{.c = c, .blocks = blocks, .stem_k = stem_k, .stride = 4, .d = 512};
}

// A model of the given shape with random weights scaled by their fan-in, so
// that activations stay of order one through every block.
Model random_model(const NetConfig& config, unsigned seed) {
    std::mt19937 rng(seed);
    Model model;
    model.net_config = config;
    model.features = standard_features;
    for (const TensorSpec& spec : expected_shapes(config)) {
        std::size_t count = 1;
        for (std::uint64_t dim : spec.shape) count *= dim;
        const bool is_bias = spec.shape.size() == 1;
        const double fan_in = is_bias ? 1.0 : static_cast<double>(count / spec.shape[0]);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        const float scale = static_cast<float>(is_bias ? 0.1 : std::sqrt(3.0 / fan_in));
        Tensor tensor{spec.name, spec.shape, std::vector<float>(count)};
        for (float& v : tensor.values) v = scale * value(rng);
        model.tensors.push_back(std::move(tensor));
    }
    return model;
}

std::size_t receptive_field(const NetConfig& config) {
    return config.stem_k + 4 * 2 * ((std::size_t{1} << config.blocks) - 1);
}

// StereoAudio noise whose level wanders and which carries occasional spikes, so the
// features cover quiet, loud and click-like stretches.
using test::StereoAudio;

StereoAudio random_audio(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> chance(0.0f, 1.0f);
    StereoAudio audio{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t n = 0; n < length; ++n) {
        const float level = 0.01f + 0.2f * std::fabs(std::sin(1e-4f * static_cast<float>(n)));
        audio.left[n] = level * noise(rng) + (chance(rng) < 0.002f ? 0.7f : 0.0f);
        audio.right[n] = level * noise(rng);
    }
    return audio;
}

// ---- Whole-sequence reference, written from the tensor semantics ----------
// Every layer is a causal convolution over the whole sequence of one channel,
// in double precision, reading weights straight from the [out, in, tap]
// tensors; frames before the start are zero.

// Frames of one channel, `width` values per frame, frame after frame.
struct Frames {
    std::size_t width;
    std::vector<double> values;

    Frames(std::size_t count, std::size_t width) : width(width), values(count * width) {}
    std::size_t count() const { return values.size() / width; }
    double* operator[](std::size_t j) { return values.data() + j * width; }
    const double* operator[](std::size_t j) const { return values.data() + j * width; }
    // Frames before the start of the stream are zero.
    double at(std::int64_t j, std::size_t channel) const {
        return j < 0 ? 0.0 : values[static_cast<std::size_t>(j) * width + channel];
    }
};

double relu(double v) { return v > 0.0 ? v : 0.0; }

// A [out, in, 1] convolution with optional ReLU, frame by frame.
Frames pointwise(const Model& model, const std::string& name, const Frames& in, bool rectify) {
    const Tensor& w = model.tensor(name + ".weight");
    const Tensor& b = model.tensor(name + ".bias");
    const std::size_t outs = w.shape[0];
    const std::size_t ins = w.shape[1];
    Frames out(in.count(), outs);
    for (std::size_t j = 0; j < in.count(); ++j) {
        for (std::size_t o = 0; o < outs; ++o) {
            double acc = b.values[o];
            for (std::size_t c = 0; c < ins; ++c) acc += w.values[o * ins + c] * in[j][c];
            out[j][o] = rectify ? relu(acc) : acc;
        }
    }
    return out;
}

// Logits of every frame of one channel whose three input features per sample
// are `features[n]`.
Frames reference_logits(const Model& model, const std::vector<NetInput>& features) {
    const NetConfig& config = model.net_config;
    const std::size_t c = config.c;
    const std::size_t k = config.stem_k;
    const std::size_t frames = features.size() / 4;

    const Tensor& stem_w = model.tensor("stem.weight");
    const Tensor& stem_b = model.tensor("stem.bias");
    Frames hidden(frames, c);
    for (std::size_t j = 0; j < frames; ++j) {
        const std::int64_t newest = static_cast<std::int64_t>(4 * j + 3);
        for (std::size_t o = 0; o < c; ++o) {
            double acc = stem_b.values[o];
            for (std::size_t r = 0; r < 3; ++r) {
                for (std::size_t col = 0; col < k; ++col) {
                    const std::int64_t n = newest - static_cast<std::int64_t>(k - 1 - col);
                    if (n < 0) continue;
                    acc += stem_w.values[(o * 3 + r) * k + col] * features[n][r];
                }
            }
            hidden[j][o] = relu(acc);
        }
    }

    Frames next(frames, c);
    std::vector<double> dilated(c);
    for (std::size_t i = 0; i < config.blocks; ++i) {
        const std::string prefix = "blocks." + std::to_string(i);
        const Tensor& dil_w = model.tensor(prefix + ".dil.weight");
        const Tensor& dil_b = model.tensor(prefix + ".dil.bias");
        const Tensor& mix_w = model.tensor(prefix + ".mix.weight");
        const Tensor& mix_b = model.tensor(prefix + ".mix.bias");
        const std::int64_t d = std::int64_t{1} << i;
        for (std::size_t j = 0; j < frames; ++j) {
            for (std::size_t o = 0; o < c; ++o) {
                double acc = dil_b.values[o];
                for (std::size_t ch = 0; ch < c; ++ch) {
                    for (std::size_t tap = 0; tap < 3; ++tap) {
                        // Tap 2 reads the current frame, tap 1 the frame d
                        // before, tap 0 the frame 2d before.
                        const std::int64_t frame =
                            static_cast<std::int64_t>(j) - static_cast<std::int64_t>(2 - tap) * d;
                        acc += dil_w.values[(o * c + ch) * 3 + tap] * hidden.at(frame, ch);
                    }
                }
                dilated[o] = relu(acc);
            }
            for (std::size_t o = 0; o < c; ++o) {
                double mixed = mix_b.values[o];
                for (std::size_t ch = 0; ch < c; ++ch) mixed += mix_w.values[o * c + ch] * dilated[ch];
                next[j][o] = relu(mixed + hidden[j][o]);
            }
        }
        std::swap(hidden, next);
    }
    return pointwise(model, "head2", pointwise(model, "head1", hidden, true), false);
}

// ---- Tests -----------------------------------------------------------------

struct Shape {
    std::uint64_t c;
    std::uint64_t blocks;
    std::uint64_t stem_k;
};

// The detector, fed audio, against the whole-sequence reference fed the
// features of that audio wired as the network expects them.
TEST(Detector, StreamingEqualsWholeSequenceReference) {
    const Shape shapes[] = {
        {24, 8, 8},   // the standard shape
        {20, 8, 8},   // channels padded to 24
        {24, 3, 12},  // longer stem window
        {8, 2, 4},    // stem window of exactly one frame
        {16, 1, 8},   // a single block
        {4, 16, 8},   // the deepest network, narrow to keep the test quick
    };
    for (const Shape& shape : shapes) {
        const NetConfig config = net_config(shape.c, shape.blocks, shape.stem_k);
        SCOPED_TRACE(debug(config));
        const Model model = random_model(config, 11);
        const std::size_t length = 3 * receptive_field(config) + 400;
        const StereoAudio audio = random_audio(length, 12);

        FeatureState features(model.features);
        std::vector<NetInput> left_in(length);
        std::vector<NetInput> right_in(length);
        for (std::size_t n = 0; n < length; ++n) {
            const FeaturePair l = features.channel(0, audio.left[n]);
            const FeaturePair r = features.channel(1, audio.right[n]);
            const auto l1 = static_cast<float>(l.g1);
            const auto r1 = static_cast<float>(r.g1);
            left_in[n] = {l1, static_cast<float>(l.g2), r1};
            right_in[n] = {r1, static_cast<float>(r.g2), l1};
        }
        const Frames want_left = reference_logits(model, left_in);
        const Frames want_right = reference_logits(model, right_in);

        Detector detector(model);
        double worst = 0.0;
        for (std::size_t n = 0; n < length; ++n) {
            const auto got = detector.push(audio.left[n], audio.right[n]);
            ASSERT_EQ(got.has_value(), n % 4 == 3) << n;
            if (!got) continue;
            for (std::size_t r = 0; r < 4; ++r) {
                const double wl = want_left[n / 4][r];
                const double wr = want_right[n / 4][r];
                worst = std::max({worst, std::fabs(got->left[r] - wl) / std::max(1.0, std::fabs(wl)),
                                  std::fabs(got->right[r] - wr) / std::max(1.0, std::fabs(wr))});
            }
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(Detector, LogitsFollowEveryFourthPushAndNameTheSamplesTheyJudge) {
    Detector detector(random_model(net_config(8, 2, 8), 3));
    const StereoAudio audio = random_audio(64, 4);
    std::int64_t frame = 0;
    for (std::uint64_t pass = 0; pass < 2; ++pass) {
        for (std::uint64_t n = 0; n < audio.left.size(); ++n) {
            const auto logits = detector.push(audio.left[n], audio.right[n]);
            ASSERT_EQ(logits.has_value(), n % 4 == 3) << n;
            if (!logits) continue;
            for (std::size_t r = 0; r < 4; ++r) {
                // Logit index 4j + r judges the sample `delay` samples before it.
                EXPECT_EQ(judged_sample_index(n, r, detector.delay()),
                          4 * frame + static_cast<std::int64_t>(r) - 512);
            }
            ++frame;
        }
        detector.reset();
        frame = 0;
    }
    EXPECT_EQ(detector.delay(), 512u);
}

// Zero features give a constant response once the zero histories the network
// starts from have passed out of its receptive field.
TEST(StreamingNet, ZeroInputGivesConstantLogits) {
    const NetConfig config = net_config(20, 4, 8);
    StreamingNet net(random_model(config, 5));
    std::optional<StereoLogits> first;
    for (std::size_t n = 0; n < 4 * receptive_field(config); ++n) {
        const auto logits = net.push({0, 0, 0}, {0, 0, 0});
        if (!logits || n < receptive_field(config)) continue;
        if (!first) first = logits;
        ASSERT_EQ(logits->left, first->left) << n;
        ASSERT_EQ(logits->right, first->left) << n;
    }
}

TEST(Detector, ResetEqualsAFreshDetector) {
    const Model model = random_model(net_config(20, 5, 12), 6);
    Detector used(model);
    const StereoAudio warm_up = random_audio(1001, 7);  // ends mid-frame
    for (std::size_t n = 0; n < warm_up.left.size(); ++n) used.push(warm_up.left[n], warm_up.right[n]);
    used.reset();

    Detector fresh(model);
    const StereoAudio audio = random_audio(4000, 8);
    for (std::size_t n = 0; n < audio.left.size(); ++n) {
        const auto a = used.push(audio.left[n], audio.right[n]);
        const auto b = fresh.push(audio.left[n], audio.right[n]);
        ASSERT_EQ(a.has_value(), b.has_value()) << n;
        if (!a) continue;
        ASSERT_EQ(a->left, b->left) << n;
        ASSERT_EQ(a->right, b->right) << n;
    }
}

// The vector kernels this processor can run.
std::vector<net::Kernel> vector_kernels() {
    std::vector<net::Kernel> kernels;
    for (net::Kernel kernel : {net::Kernel::avx2, net::Kernel::avx512}) {
        if (net::available(kernel)) kernels.push_back(kernel);
    }
    return kernels;
}

net::LayerKernel kernel_function(net::Kernel kernel) {
    return kernel == net::Kernel::avx512 ? &net::apply_avx512 : &net::apply_avx2;
}

// Layers of every remainder of the kernels' tiles of frames and output
// blocks, their inputs flat and in three runs, with each way of finishing,
// against the scalar kernel.
TEST(LayerKernels, VectorKernelsGiveTheScalarBits) {
    if (vector_kernels().empty()) GTEST_SKIP() << "no vector kernel on this processor";
    std::mt19937 rng(9);
    std::normal_distribution<float> value(0.0f, 1.0f);
    const auto random_vector = [&](std::size_t n, float scale) {
        std::vector<float> v(n);
        for (float& x : v) x = scale * value(rng);
        return v;
    };
    constexpr std::size_t max_frames = 9;
    for (std::size_t blocks = 1; blocks <= 7; ++blocks) {
        for (std::size_t runs : {1u, 3u}) {
            for (std::size_t run_length : {1u, 24u}) {
                net::Dense dense;
                dense.inputs = runs * run_length;
                dense.outputs = blocks * net::block_width;
                dense.weights = random_vector(dense.outputs * dense.inputs, 1.0f);
                dense.bias = random_vector(dense.outputs, 1.0f);
                const net::PairedLayer layer(dense);
                // Per frame its own inputs, left and right of very different sizes.
                std::vector<std::vector<float>> inputs;
                for (std::size_t f = 0; f < max_frames; ++f) {
                    std::vector<float> pairs = random_vector(net::channels * dense.inputs, 1.0f);
                    for (std::size_t i = 1; i < pairs.size(); i += 2) pairs[i] *= 1e3f;
                    inputs.push_back(std::move(pairs));
                }
                const auto residual = random_vector(max_frames * layer.frame_width(), 3.0f);
                for (std::size_t frames = 1; frames <= max_frames; ++frames) {
                    for (net::Finish finish :
                         {net::Finish::plain, net::Finish::relu, net::Finish::residual_relu}) {
                        const auto run = [&](net::LayerKernel kernel) {
                            std::vector<float> out(frames * layer.frame_width(), -1.0f);
                            std::vector<net::FrameJob> jobs(frames);
                            for (std::size_t f = 0; f < frames; ++f) {
                                for (std::size_t r = 0; r < runs; ++r) {
                                    jobs[f].in[r] = inputs[f].data() + net::channels * r * run_length;
                                }
                                jobs[f].residual = residual.data() + f * layer.frame_width();
                                jobs[f].out = out.data() + f * layer.frame_width();
                            }
                            kernel(layer, {jobs.data(), frames, runs, run_length}, finish);
                            return out;
                        };
                        const std::vector<float> want = run(&net::apply_scalar);
                        for (net::Kernel kernel : vector_kernels()) {
                            SCOPED_TRACE(testing::Message()
                                         << net::kernel_name(kernel) << ", " << blocks << " blocks, "
                                         << frames << " frames, " << runs << " x " << run_length
                                         << " inputs, finish " << static_cast<int>(finish));
                            EXPECT_EQ(run(kernel_function(kernel)), want);
                        }
                    }
                }
            }
        }
    }
}

// Every kernel gives the scalar kernel's bits, also while a non-finite sample
// passes through; the ReLUs keep every logit finite meanwhile.
TEST(Detector, KernelsGiveTheSameBits) {
    const Model model = random_model(net_config(20, 8, 8), 10);
    StereoAudio audio = random_audio(20000, 11);
    audio.left[5000] = NAN;
    audio.right[9000] = INFINITY;
    std::vector<StereoLogits> want;
    Detector scalar(model, net::Kernel::scalar);
    for (std::size_t n = 0; n < audio.left.size(); ++n) {
        const auto logits = scalar.push(audio.left[n], audio.right[n]);
        if (!logits) continue;
        for (std::size_t r = 0; r < 4; ++r) {
            ASSERT_TRUE(std::isfinite(logits->left[r]) && std::isfinite(logits->right[r])) << n;
        }
        want.push_back(*logits);
    }
    for (net::Kernel kernel : vector_kernels()) {
        SCOPED_TRACE(net::kernel_name(kernel));
        Detector fast(model, kernel);
        EXPECT_EQ(fast.kernel(), kernel);
        std::size_t frame = 0;
        for (std::size_t n = 0; n < audio.left.size(); ++n) {
            const auto logits = fast.push(audio.left[n], audio.right[n]);
            if (!logits) continue;
            ASSERT_EQ(logits->left, want[frame].left) << n;
            ASSERT_EQ(logits->right, want[frame].right) << n;
            ++frame;
        }
    }
    EXPECT_EQ(Detector(model).kernel(), net::resolve(net::Kernel::automatic));
}

// Blocks of every size, also ones that end mid-frame or hold more frames
// than one batch, give exactly the logits of pushing sample by sample.
TEST(Detector, BlocksGiveThePushBits) {
    const Shape shapes[] = {{24, 8, 8}, {20, 3, 12}, {8, 2, 4}};
    const std::size_t block_sizes[] = {1, 3, 256, 257, 1000, 2, 4 * StreamingNet::max_batch_frames + 5};
    for (const Shape& shape : shapes) {
        const Model model = random_model(net_config(shape.c, shape.blocks, shape.stem_k), 14);
        const StereoAudio audio = random_audio(6000, 15);
        for (net::Kernel kernel : {net::Kernel::scalar, net::Kernel::avx2, net::Kernel::avx512}) {
            if (!net::available(kernel)) continue;
            SCOPED_TRACE(testing::Message() << debug(model.net_config) << ", " << net::kernel_name(kernel));
            Detector one_by_one(model, kernel);
            Detector in_blocks(model, kernel);
            std::vector<std::optional<StereoLogits>> got(audio.left.size());
            for (std::size_t start = 0, b = 0; start < got.size(); ++b) {
                const std::size_t count = std::min(block_sizes[b % std::size(block_sizes)], got.size() - start);
                in_blocks.push_block(std::span(audio.left).subspan(start, count),
                                     std::span(audio.right).subspan(start, count),
                                     std::span(got).subspan(start, count));
                start += count;
            }
            for (std::size_t n = 0; n < got.size(); ++n) {
                const auto want = one_by_one.push(audio.left[n], audio.right[n]);
                ASSERT_EQ(got[n].has_value(), want.has_value()) << n;
                if (!want) continue;
                ASSERT_EQ(got[n]->left, want->left) << n;
                ASSERT_EQ(got[n]->right, want->right) << n;
            }
        }
    }
}

TEST(Detector, AllocatesNothingPerPush) {
    Detector detector(random_model(net_config(24, 8, 8), 12));
    const StereoAudio audio = random_audio(48000, 13);
    std::vector<std::optional<StereoLogits>> logits(audio.left.size());
    test::AllocationScope scope;
    for (std::size_t n = 0; n < audio.left.size() / 2; ++n) detector.push(audio.left[n], audio.right[n]);
    detector.push_block(std::span(audio.left).subspan(audio.left.size() / 2),
                        std::span(audio.right).subspan(audio.right.size() / 2),
                        std::span(logits).subspan(audio.left.size() / 2));
    detector.reset();
    EXPECT_EQ(scope.count(), 0u);
}

// The count the detector benchmark divides by: per channel, every layer's
// inputs times its outputs rounded up to whole blocks of 8, as the kernels run
// them, zero weights of the padding included.
TEST(StreamingNet, CountsTheMultiplyAddsItsKernelsRunPerFrame) {
    struct Case {
        Shape shape;
        std::size_t expected;
    };
    const Case cases[] = {
        // The embedded model's shape; only head 2 is padded (4 outputs to 8).
        // Inputs times outputs: stem 3*8 x 24, per block dilated 3*24 x 24 and
        // mix 24 x 24, head 1 24 x 24, head 2 24 x 8.
        {{24, 8, 8}, 2 * (24 * 24 + 8 * (72 * 24 + 24 * 24) + 24 * 24 + 24 * 8)},
        // 5 hidden channels pad to 8 everywhere: stem 3*4 x 8, per block
        // dilated 3*8 x 8 and mix 8 x 8, head 1 8 x 8, head 2 8 x 8.
        {{5, 2, 4}, 2 * (12 * 8 + 2 * (24 * 8 + 8 * 8) + 8 * 8 + 8 * 8)},
    };
    for (const Case& c : cases) {
        const StreamingNet network(random_model(net_config(c.shape.c, c.shape.blocks, c.shape.stem_k), 16));
        EXPECT_EQ(network.multiply_adds_per_frame(), c.expected) << "C = " << c.shape.c;
    }
}

TEST(StreamingNetDeathTest, ModelsValidationWouldRejectStopTheProgram) {
    Model wide_stride = random_model(net_config(8, 1, 8), 14);
    wide_stride.net_config.stride = 8;
    EXPECT_DEATH(StreamingNet{wide_stride}, "StreamingNet emits 4 logits per frame");

    Model short_stem = random_model(net_config(8, 1, 8), 14);
    short_stem.net_config.stem_k = 3;
    EXPECT_DEATH(StreamingNet{short_stem}, "stem_k must be >= stride");

    Model missing = random_model(net_config(8, 1, 8), 14);
    std::erase_if(missing.tensors, [](const Tensor& t) { return t.name == "head1.bias"; });
    EXPECT_DEATH(StreamingNet{missing}, "model has no tensor `head1.bias`");
}

TEST(Detector, RunsTheEmbeddedModel) {
    Detector detector(Model::embedded());
    EXPECT_EQ(detector.delay(), 512u);
    const StereoAudio audio = random_audio(4096, 15);
    for (std::size_t n = 0; n < audio.left.size(); ++n) {
        const auto logits = detector.push(audio.left[n], audio.right[n]);
        if (!logits) continue;
        for (float v : logits->left) ASSERT_TRUE(std::isfinite(v));
        for (float v : logits->right) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace
}  // namespace lathe
