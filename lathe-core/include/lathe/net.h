#pragma once
// The streaming click detector: a small dilated causal convolutional network
// fed by the features of features.h. Every sample is pushed once; each layer
// keeps exactly the history it needs, so nothing is ever recomputed. Four
// samples make one network frame, which yields four logits per channel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lathe/features.h"
#include "lathe/model.h"

namespace lathe {

inline constexpr std::size_t logits_per_frame = 4;

using LogitGroup = std::array<float, logits_per_frame>;

// The logits of one network frame for both channels.
struct StereoLogits {
    LogitGroup left;
    LogitGroup right;
};

// The engine's view of a detector.
class ScoreSource {
public:
    virtual ~ScoreSource() = default;

    // Takes one stereo sample; every fourth push returns a frame of logits.
    virtual std::optional<StereoLogits> push(float left, float right) noexcept = 0;
    // The same as pushing the samples one by one, each push's result at its
    // index in `out`, over the shortest of the three. Sources that gain from
    // seeing many samples at once override it.
    virtual void push_block(std::span<const float> left, std::span<const float> right,
                            std::span<std::optional<StereoLogits>> out) noexcept;
    // Samples between the newest pushed sample and the sample a logit judges.
    virtual std::uint64_t delay() const noexcept = 0;
    // Forgets all history.
    virtual void reset() noexcept = 0;
    // Bytes of the source and everything it holds; a source that holds
    // nothing worth counting (a test's scripted logits) keeps this 0.
    virtual std::size_t memory_bytes() const noexcept { return 0; }
};

// The detector sample judged by logit `logit` (0..3) of the frame returned by
// the push with index `push_index` (counted from 0 since construction or
// reset). Negative for logits that judge the silence before the stream.
constexpr std::int64_t judged_sample_index(std::uint64_t push_index, std::size_t logit,
                                           std::uint64_t delay) noexcept {
    return static_cast<std::int64_t>(push_index + logit) - static_cast<std::int64_t>(delay + 3);
}

namespace net {

// Which arithmetic kernel runs the layers. Every kernel gives the same bits;
// `automatic` picks the fastest one the processor offers.
enum class Kernel { automatic, scalar, avx2, avx512 };

// Whether this processor can run `kernel` (`automatic` and `scalar` always).
bool available(Kernel kernel) noexcept;
inline bool avx2_available() noexcept { return available(Kernel::avx2); }

// The kernel `automatic` resolves to on this processor; any other choice is
// returned as it is (building a network for a kernel the processor lacks
// stops the program).
Kernel resolve(Kernel requested) noexcept;

// "scalar", "avx2", "avx512" or "automatic", for reports.
const char* kernel_name(Kernel kernel) noexcept;

// Number of outputs one weight block serves.
inline constexpr std::size_t block_width = 8;

// A fully connected layer over a flat input vector, weights repacked by blocks
// of 8 outputs so that the inner loop reads them sequentially and one load
// serves both channels.
struct Dense {
    // For output block b and input k: 8 consecutive weights, value j from
    // input k to output 8b + j (0 for padded outputs).
    std::vector<float> weights;
    std::vector<float> bias;  // 8 per output block, 0 for padded outputs
    std::size_t inputs = 0;   // K
    std::size_t outputs = 0;  // output count padded to a multiple of 8

    // Output blocks that weights, bias and outputs all cover.
    std::size_t block_count() const noexcept;
    // Bytes of the weights and bias.
    std::size_t weight_bytes() const noexcept;

    // The layer applied to both channels; no activation. The scalar
    // reference: per output, the bias plus the products added in input order.
    void apply2(const float* left_in, const float* right_in, float* left_out,
                float* right_out) const noexcept;
};

// The kernels' view of the network's values. A frame holds one layer's
// values for both channels interleaved, value o of the left channel at 2o and
// of the right at 2o + 1, so that one broadcast (left, right) pair of inputs
// fills a whole vector register and every multiply and add serves both.
inline constexpr std::size_t channels = 2;

// A layer as the kernels run it: `Dense` with each weight and bias twice,
// once for each channel. For output block b and input k: 16 consecutive
// values, 2j + c being the weight from input k to output 8b + j.
struct PairedLayer {
    PairedLayer() = default;
    explicit PairedLayer(const Dense& dense);

    std::vector<float> weights;
    std::vector<float> bias;  // 16 per output block
    std::size_t inputs = 0;
    std::size_t blocks = 0;

    // Floats of one output frame.
    std::size_t frame_width() const noexcept { return channels * block_width * blocks; }
    std::size_t weight_bytes() const noexcept;
};

// One frame's work in a layer: its input as up to three runs of input pairs,
// so that a dilated layer reads the frames of its history where they lie; the
// residual it adds (for Finish::residual_relu, may be `out` itself); and where
// its outputs go.
struct FrameJob {
    static constexpr std::size_t max_runs = 3;

    std::array<const float*, max_runs> in{};
    const float* residual = nullptr;
    float* out = nullptr;
};

// A layer over several frames: every job's input is `runs` runs of
// `run_length` pairs (runs * run_length = the layer's inputs).
struct LayerBatch {
    const FrameJob* jobs = nullptr;
    std::size_t frames = 0;
    std::size_t runs = 1;
    std::size_t run_length = 0;
};

// What happens to each output once its products are summed: nothing, a ReLU,
// or a ReLU of the sum plus the job's residual.
enum class Finish { plain, relu, residual_relu };

// One kernel's evaluation of a layer over a batch of frames: per output and
// channel, the bias plus the products added in input order with separate
// multiplies and adds, then `finish`. The vector kernels keep many frames and
// output blocks in flight at once; the order of each output's sum stays the
// scalar one, so every kernel gives the same bits.
using LayerKernel = void (*)(const PairedLayer& layer, const LayerBatch& batch,
                             Finish finish) noexcept;

void apply_scalar(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept;
void apply_avx2(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept;
// Needs AVX-512 F and DQ.
void apply_avx512(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept;

// One residual block: a three-tap convolution at its dilation, then a
// pointwise mix, added to the block's input.
struct Block {
    PairedLayer dil;           // K = 3P, outputs P
    PairedLayer mix;           // K = P, outputs P
    std::size_t dilation = 1;  // 2^i for block i, in frames
};

// Consecutive frames `width` floats apart from one on, in a ring wrapping
// from `end` back to `begin`, or in a plain stretch.
class FrameWalk {
public:
    FrameWalk(float* at, std::size_t width, float* begin, float* end) noexcept
        : at_(at), width_(width), begin_(begin), end_(end) {}
    FrameWalk(float* first, std::size_t width) noexcept : FrameWalk(first, width, nullptr, nullptr) {}

    float* next() noexcept {
        float* frame = at_;
        at_ += width_;
        if (at_ == end_) at_ = begin_;
        return frame;
    }

private:
    float* at_;
    std::size_t width_;
    float* begin_;
    float* end_;
};

// The frames one block reads: a ring of the block's input frames that holds
// the 2d frames its dilated layer looks back over plus a whole batch.
class FrameRing {
public:
    FrameRing(std::size_t frames, std::size_t width);

    // The frames from `offset` frames after the batch's first one on (before
    // it when negative, down to minus the ring's look-back).
    FrameWalk walk(std::ptrdiff_t offset) noexcept;
    // The batch's frames are done: the next batch starts `frames` later.
    void advance(std::size_t frames) noexcept;
    void clear() noexcept;
    std::size_t memory_bytes() const noexcept;

private:
    std::vector<float> values_;
    std::size_t frames_;
    std::size_t width_;
    std::size_t first_ = 0;  // slot of the batch's first frame
};

}  // namespace net

// Per-channel network input: own first feature, own second feature, the other
// channel's first feature.
using NetInput = std::array<float, 3>;

class StreamingNet {
public:
    // Frames the layers run over at once at most: a 256-sample block.
    static constexpr std::size_t max_batch_frames = 64;

    // Repacks the model's tensors. Stops the program on a model that
    // validation would have rejected.
    explicit StreamingNet(const Model& model, net::Kernel kernel = net::Kernel::automatic);

    // Takes one frame column per channel; after every fourth push returns the
    // logits of the frame that ends with it.
    std::optional<StereoLogits> push(const NetInput& left, const NetInput& right) noexcept;
    // The same as pushing the columns one by one, each push's result at its
    // index in `out`, over the shortest of the three; the frames they
    // complete run through the layers together, up to max_batch_frames at once.
    void push_block(std::span<const NetInput> left, std::span<const NetInput> right,
                    std::span<std::optional<StereoLogits>> out) noexcept;

    // Back to silence: empty input windows, zero histories, ring positions 0.
    void reset() noexcept;

    net::Kernel kernel() const noexcept { return kernel_; }
    // Multiply-adds one frame costs for both channels, as the kernels run
    // them: every layer's inputs times its outputs padded to whole blocks.
    std::size_t multiply_adds_per_frame() const noexcept;
    // Bytes of the network, its repacked weights and its histories.
    std::size_t memory_bytes() const noexcept;

private:
    // The input pairs of feature row r, sample column `column` of the batch.
    float* stem_column(std::size_t r, std::size_t column) noexcept {
        return stem_rows_.data() + (r * row_length_ + column) * net::channels;
    }
    // Block i's input frames from the batch's first on: its ring, or after
    // the last block the heads' input.
    net::FrameWalk block_input(std::size_t i) noexcept;
    void run_layer(const net::PairedLayer& layer, std::size_t frames, std::size_t runs,
                   net::Finish finish) noexcept;
    // Runs the pending frames through the layers and hands out their logits.
    void run_pending(std::span<std::optional<StereoLogits>> out) noexcept;

    net::Kernel kernel_;
    net::LayerKernel apply_;
    std::size_t padded_;  // hidden channels rounded up to whole blocks of 8
    std::size_t stem_k_;
    net::PairedLayer stem_;
    std::vector<net::Block> blocks_;
    net::PairedLayer head1_;
    net::PairedLayer head2_;

    // Per feature row, the input pairs of the stem's window: the stem_k - 4
    // columns before the batch, then the batch's columns.
    std::vector<float> stem_rows_;
    std::size_t row_length_;              // columns per row
    std::vector<net::FrameRing> rings_;   // per block, its input frames
    std::vector<float> hidden_;           // the last block's output, per batch frame
    std::vector<float> dilated_;          // a dilated layer's output, per batch frame
    std::vector<float> mixed_;            // head 1's output, per batch frame
    std::vector<float> logits_;           // head 2's outputs, per batch frame
    std::vector<net::FrameJob> jobs_;     // one layer's work, per batch frame
    std::vector<std::size_t> completes_;  // the push index at which each batch frame completes
    std::size_t pending_ = 0;             // frames complete but not yet run
    std::size_t filled_ = 0;              // columns pushed since the last complete frame
};

// The only score source: features feeding the streaming network.
class Detector final : public ScoreSource {
public:
    explicit Detector(const Model& model, net::Kernel kernel = net::Kernel::automatic);

    std::optional<StereoLogits> push(float left, float right) noexcept override;
    void push_block(std::span<const float> left, std::span<const float> right,
                    std::span<std::optional<StereoLogits>> out) noexcept override;
    std::uint64_t delay() const noexcept override { return delay_; }
    void reset() noexcept override;
    std::size_t memory_bytes() const noexcept override;

    net::Kernel kernel() const noexcept { return net_.kernel(); }

private:
    // Samples whose features are taken at once.
    static constexpr std::size_t block_samples = FeatureState::block_capacity;

    FeatureState features_;
    StreamingNet net_;
    std::uint64_t delay_;
    std::array<std::vector<FeaturePair>, 2> features_out_;  // per channel, a block's features
    std::array<std::vector<NetInput>, 2> inputs_;           // per channel, a block's network input
};

}  // namespace lathe
