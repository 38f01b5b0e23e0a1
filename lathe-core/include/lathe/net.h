#pragma once
// The streaming click detector: a small dilated causal convolutional network
// fed by the features of features.h. Every sample is pushed once; each layer
// keeps exactly the history it needs, so nothing is ever recomputed. Four
// samples make one network frame, which yields four logits per channel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// A layer's input for both channels as up to three consecutive pieces of equal
// length, so that the hidden frames a dilated layer reads from its history need
// not be copied side by side first.
struct StereoInput {
    static constexpr std::size_t max_pieces = 3;

    std::array<const float*, max_pieces> left{};
    std::array<const float*, max_pieces> right{};
    std::size_t pieces = 1;
    std::size_t piece_length = 0;  // pieces * piece_length = the layer's inputs
};

// What happens to each output once its products are summed: nothing, a ReLU,
// or a ReLU of the sum plus the value already in the output (a residual
// connection updated in place).
enum class Finish { plain, relu, residual_relu };

// One kernel's evaluation of a layer: per output, the bias plus the products
// added in input order with separate multiplies and adds, then `finish`.
using LayerKernel = void (*)(const Dense& layer, const StereoInput& in, float* left_out,
                             float* right_out, Finish finish) noexcept;

void apply_scalar(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                  Finish finish) noexcept;
void apply_avx2(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                Finish finish) noexcept;
// Needs AVX-512 F and DQ.
void apply_avx512(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                  Finish finish) noexcept;

// One residual block: a three-tap convolution at its dilation, then a
// pointwise mix, added to the block's input.
struct Block {
    Dense dil;                 // K = 3P, outputs P
    Dense mix;                 // K = P, outputs P
    std::size_t dilation = 1;  // 2^i for block i, in frames
    std::size_t offset = 0;    // start of this block's ring in Seq::history
};

// The working buffers of one channel.
struct Seq {
    Seq(std::size_t input_length, std::size_t padded, std::size_t logit_count,
        std::size_t history_length);

    void clear() noexcept;
    // Bytes of the buffers.
    std::size_t buffer_bytes() const noexcept;

    std::vector<float> input;    // 3 rows of stem_k columns, oldest column first
    std::vector<float> hidden;   // the running hidden frame
    std::vector<float> dilated;  // a block's dilated-layer output
    std::vector<float> mixed;    // head 1's output
    std::vector<float> logits;   // head 2's outputs; the first four are logits
    std::vector<float> history;  // per block a ring of 2d hidden frames
};

}  // namespace net

// Per-channel network input: own first feature, own second feature, the other
// channel's first feature.
using NetInput = std::array<float, 3>;

class StreamingNet {
public:
    // Repacks the model's tensors. Stops the program on a model that
    // validation would have rejected.
    explicit StreamingNet(const Model& model, net::Kernel kernel = net::Kernel::automatic);

    // Takes one frame column per channel; after every fourth push returns the
    // logits of the frame that ends with it.
    std::optional<StereoLogits> push(const NetInput& left, const NetInput& right) noexcept;

    // Back to silence: empty input windows, zero histories, ring positions 0.
    void reset() noexcept;

    net::Kernel kernel() const noexcept { return kernel_; }
    // Multiply-adds one frame costs for both channels, as the kernels run
    // them: every layer's inputs times its outputs padded to whole blocks.
    std::size_t multiply_adds_per_frame() const noexcept;
    // Bytes of the network, its repacked weights and its histories.
    std::size_t memory_bytes() const noexcept;

private:
    // `layer` over the buffer `in` of both channels into their buffer `out`.
    void apply(const net::Dense& layer, std::vector<float> net::Seq::*in,
               std::vector<float> net::Seq::*out, net::Finish finish) noexcept;
    void run_frame() noexcept;

    net::Kernel kernel_;
    net::LayerKernel apply_;
    std::size_t padded_;  // hidden channels rounded up to whole blocks of 8
    std::size_t stem_k_;
    std::array<net::Seq, 2> seq_;  // left, right
    net::Dense stem_;
    std::vector<net::Block> blocks_;
    net::Dense head1_;
    net::Dense head2_;
    std::vector<std::size_t> slots_;
    std::size_t filled_ = 0;
};

// The only score source: features feeding the streaming network.
class Detector final : public ScoreSource {
public:
    explicit Detector(const Model& model, net::Kernel kernel = net::Kernel::automatic);

    std::optional<StereoLogits> push(float left, float right) noexcept override;
    std::uint64_t delay() const noexcept override { return delay_; }
    void reset() noexcept override;
    std::size_t memory_bytes() const noexcept override;

    net::Kernel kernel() const noexcept { return net_.kernel(); }

private:
    FeatureState features_;
    StreamingNet net_;
    std::uint64_t delay_;
};

}  // namespace lathe
