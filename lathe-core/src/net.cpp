/*
 * Runs a streaming convolutional network over a two-channel sample stream and yields four logits
 * per channel for every four samples. Detector turns samples into features and wires the two
 * channels' inputs; StreamingNet collects them as columns, and every fourth column completes a
 * frame. Completed frames go in batches, layer by layer, through the stem, the dilated residual
 * blocks and the two heads. The network's buffers hold left and right values side by side, so one
 * pass of a layer kernel serves both channels with the same weights. The stem columns and one ring
 * of past frames per block carry the stream from call to call, so samples must arrive in order and
 * reset() must precede a new stream.
 */
#include "lathe/net.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace lathe {
namespace {

// One row for each value of a NetInput. The stem reads its input as this many runs of stem_k
// columns, so its weight tensor has to be ordered row by row.
constexpr std::size_t feature_rows = 3;
// Head 2's four logits padded to one whole block of outputs.
constexpr std::size_t head_outputs = net::block_width;


// Rounds up to a multiple of the block width and leaves exact multiples and 0 alone: with a width
// of 16, 20 becomes 35 / 16 * 16 = 32.
std::size_t round_up_to_block(std::size_t n) {
    return (n + net::block_width - 1) / net::block_width * net::block_width;
}

const std::vector<float>& tensor_values(const Model& model, const std::string& name) {
    return model.tensor(name).values;
}

// A layer with `inputs` inputs and `outputs` outputs padded to whole blocks of
// `padded_outputs`; weight(o, k) supplies the weight for every real output o.
template <class WeightOf>
net::Dense make_dense(std::size_t inputs, std::size_t outputs, std::size_t padded_outputs,
                      const std::vector<float>& bias, WeightOf weight_of) {
    // Outputs past the real ones keep zero weights and a zero bias, so the padding lanes compute
    // 0. Once rounded up, padded_outputs must be at least `outputs`, or the loop would write past
    // the arrays.
    net::Dense layer;
    layer.inputs = inputs;
    layer.outputs = round_up_to_block(padded_outputs);
    layer.weights.assign(layer.outputs * inputs, 0.0f);
    layer.bias.assign(layer.outputs, 0.0f);
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::size_t block = o / net::block_width;
        const std::size_t lane = o % net::block_width;
        for (std::size_t k = 0; k < inputs; ++k) {
            // All lanes of one input lie together, then the next input, then the next block, so a
            // kernel reads the weights straight through. With a width of 8 and 3 inputs, output 10
            // and input 2 fall in block 1, lane 2, at (1 * 3 + 2) * 8 + 2 = 42.
            layer.weights[(block * inputs + k) * net::block_width + lane] = weight_of(o, k);
        }
        // at() throws when the bias tensor has fewer values than the layer has outputs.
        layer.bias[o] = bias.at(o);
    }
    return layer;
}

}  // namespace

namespace net {

// Says whether this processor has the instructions a kernel needs. Scalar and automatic need none,
// so they fall through to true.
bool available(Kernel kernel) noexcept {
    // Safe to repeat; needed when asked from another static initialiser.
    __builtin_cpu_init();
    switch (kernel) {
        case Kernel::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
        case Kernel::avx2: return __builtin_cpu_supports("avx2");
        case Kernel::automatic:
        case Kernel::scalar: break;
    }
    return true;
}

// An explicit request comes back unchecked, even if the processor lacks it; checked_kernel() tests
// that afterwards. Automatic yields the first available of avx512 and avx2, else scalar.
Kernel resolve(Kernel requested) noexcept {
    if (requested != Kernel::automatic) return requested;
    for (Kernel fastest_first : {Kernel::avx512, Kernel::avx2}) {
        if (available(fastest_first)) return fastest_first;
    }
    return Kernel::scalar;
}

const char* kernel_name(Kernel kernel) noexcept {
    switch (kernel) {
        case Kernel::scalar: return "scalar";
        case Kernel::avx2: return "avx2";
        case Kernel::avx512: return "avx512";
        case Kernel::automatic: break;
    }
    return "automatic";
}

std::size_t Dense::weight_bytes() const noexcept { return heap_bytes(weights) + heap_bytes(bias); }

// Counts the whole blocks that outputs, bias and weights all cover, so that the loops built on it
// stay inside the arrays even when their sizes disagree. Without inputs it is 0, which also keeps
// the division below from dividing by zero.
std::size_t Dense::block_count() const noexcept {
    if (inputs == 0) return 0;
    const std::size_t blocks = std::min(bias.size(), outputs) / block_width;
    // Asked once per layer and frame: spare the division when, as in every
    // repacked layer, the weights cover all those blocks.
    if (weights.size() >= blocks * block_width * inputs) return blocks;
    // Weights too short for those blocks limit the count instead: with a width of 16 and 10
    // inputs, 200 weights give 200 / 16 / 10 = 1 block.
    return weights.size() / block_width / inputs;
}

// Applies the layer to two separate input vectors in one pass, sharing each weight. No activation
// is applied. The outputs must not overlap the inputs, which are read again for every lane.
void Dense::apply2(const float* left_in, const float* right_in, float* left_out,
                   float* right_out) const noexcept {
    const std::size_t blocks = block_count();
    for (std::size_t b = 0; b < blocks; ++b) {
        const float* block = weights.data() + b * inputs * block_width;
        for (std::size_t j = 0; j < block_width; ++j) {
            float left = bias[b * block_width + j];
            float right = left;
            for (std::size_t k = 0; k < inputs; ++k) {
                left += left_in[k] * block[k * block_width + j];
                right += right_in[k] * block[k * block_width + j];
            }
            left_out[b * block_width + j] = left;
            right_out[b * block_width + j] = right;
        }
    }
}

PairedLayer::PairedLayer(const Dense& dense)
    : weights(channels * dense.block_count() * dense.inputs * block_width),
      bias(channels * dense.block_count() * block_width),
      inputs(dense.inputs),
      blocks(dense.block_count()) {
    // Repeats each weight once per channel, so lanes 2j and 2j + 1 both hold weight j: v = 6 and v
    // = 7 both read dense weight 3. The sizes come from block_count(), so v / channels stays
    // within the dense arrays.
    for (std::size_t v = 0; v < weights.size(); ++v) weights[v] = dense.weights[v / channels];
    for (std::size_t v = 0; v < bias.size(); ++v) bias[v] = dense.bias[v / channels];
}

std::size_t PairedLayer::weight_bytes() const noexcept { return heap_bytes(weights) + heap_bytes(bias); }

void apply_scalar(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept {
    constexpr std::size_t lanes = channels * block_width;
    for (std::size_t f = 0; f < batch.frames; ++f) {
        const FrameJob& job = batch.jobs[f];
        for (std::size_t b = 0; b < layer.blocks; ++b) {
            float acc[lanes];
            std::copy_n(layer.bias.data() + b * lanes, lanes, acc);
            const float* w = layer.weights.data() + b * layer.inputs * lanes;
            for (std::size_t run = 0; run < batch.runs; ++run) {
                const float* x = job.in[run];
                // w moves on with every input and is not reset between runs, so the runs consume
                // the weights as one joined input: with a run length of 16, run 1 starts at input
                // 16.
                for (std::size_t i = 0; i < batch.run_length; ++i, w += lanes) {
                    const float left = x[channels * i];
                    const float right = x[channels * i + 1];
                    for (std::size_t lane = 0; lane < lanes; lane += channels) {
                        acc[lane] += left * w[lane];
                        acc[lane + 1] += right * w[lane + 1];
                    }
                }
            }
            const std::size_t at = b * lanes;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                float v = acc[lane];
                // job.residual is read for this finish alone; the other finishes may leave it
                // null. The residual is added before the comparison, so it is the sum that gets
                // clipped at 0.
                if (finish == Finish::residual_relu) v += job.residual[at + lane];
                // A NaN fails the comparison and becomes 0.
                if (finish != Finish::plain) v = v > 0.0f ? v : 0.0f;
                job.out[at + lane] = v;
            }
        }
    }
}

FrameRing::FrameRing(std::size_t frames, std::size_t width)
    : values_(frames * width), frames_(frames), width_(width) {}

// Starts a walk `offset` frames from the batch's first frame; negative offsets reach into the
// past. One correction is made in each direction, so the offset must not exceed the ring's length
// either way. With 10 frames and first_ at 1, offset -4 gives -3, then slot 7. The buffer's bounds
// go along because a batch may run past the last slot.
FrameWalk FrameRing::walk(std::ptrdiff_t offset) noexcept {
    std::ptrdiff_t slot = static_cast<std::ptrdiff_t>(first_) + offset;
    const auto frames = static_cast<std::ptrdiff_t>(frames_);
    if (slot < 0) slot += frames;
    if (slot >= frames) slot -= frames;
    float* begin = values_.data();
    return {begin + static_cast<std::size_t>(slot) * width_, width_, begin, begin + values_.size()};
}

// Turns the frames just processed into history: what was at offset 0 is now at -frames. The ring
// must have at least one frame, or the modulo divides by zero.
void FrameRing::advance(std::size_t frames) noexcept {
    first_ = (first_ + frames) % frames_;
}

// Zeroed history makes the next frames see zeros where earlier frames would be.
void FrameRing::clear() noexcept {
    std::fill(values_.begin(), values_.end(), 0.0f);
    first_ = 0;
}

std::size_t FrameRing::memory_bytes() const noexcept { return sizeof(FrameRing) + heap_bytes(values_); }

}  // namespace net

namespace {

// Automatic has become a concrete available kernel by this point, so the stop concerns explicit
// requests. Without it the first layer would run instructions the processor doesn't have.
net::Kernel checked_kernel(net::Kernel requested) {
    const net::Kernel kernel = net::resolve(requested);
    if (!net::available(kernel)) {
        stop_program("this processor cannot run the %s kernel", net::kernel_name(kernel));
    }
    return kernel;
}

// Automatic shares the scalar case merely to complete the switch; the constructor passes a kernel
// that is already resolved.
net::LayerKernel kernel_function(net::Kernel kernel) {
    switch (kernel) {
        case net::Kernel::avx512: return &net::apply_avx512;
        case net::Kernel::avx2: return &net::apply_avx2;
        case net::Kernel::automatic:
        case net::Kernel::scalar: break;
    }
    return &net::apply_scalar;
}

// Stops the program unless the model fits the fixed frame layout. With stem_k below the stride,
// the unsigned stem_k - logits_per_frame would wrap to a huge row length.
const NetConfig& checked_config(const Model& model) {
    const NetConfig& config = model.net_config;
    if (config.stride != logits_per_frame) stop_program("StreamingNet emits 4 logits per frame");
    if (config.stem_k < logits_per_frame) stop_program("stem_k must be >= stride");
    return config;
}

// Pairs of one hidden frame: P channels for both channels.
std::size_t frame_width(std::size_t padded) { return net::channels * padded; }

}  // namespace

StreamingNet::StreamingNet(const Model& model, net::Kernel kernel)
    : kernel_(checked_kernel(kernel)),
      apply_(kernel_function(kernel_)),
      padded_(round_up_to_block(checked_config(model).c)),
      stem_k_(model.net_config.stem_k),
      row_length_(stem_k_ - logits_per_frame + logits_per_frame * max_batch_frames) {
    // c is the model's real channel count and p the count padded to whole blocks. Hidden frames
    // are p wide throughout, and the model's tensors are indexed with c.
    const std::size_t c = model.net_config.c;
    const std::size_t p = padded_;
    const std::size_t stem_inputs = feature_rows * stem_k_;

    const auto& stem_w = tensor_values(model, "stem.weight");
    stem_ = net::PairedLayer(make_dense(stem_inputs, c, p, tensor_values(model, "stem.bias"),
                                        [&](std::size_t o, std::size_t k) { return stem_w[o * stem_inputs + k]; }));

    // A [outputs, C, 1] pointwise convolution over the padded hidden frame.
    const auto pointwise = [&](const std::string& name, std::size_t outputs, std::size_t padded_outputs) {
        // The tensor has c values per output, so inputs from c on get weight 0 rather than the
        // next output's values.
        const auto& w = tensor_values(model, name + ".weight");
        return net::PairedLayer(make_dense(p, outputs, padded_outputs, tensor_values(model, name + ".bias"),
                                           [&](std::size_t o, std::size_t k) { return k < c ? w[o * c + k] : 0.0f; }));
    };

    const std::size_t width = frame_width(p);
    for (std::size_t i = 0; i < model.net_config.blocks; ++i) {
        const std::string prefix = "blocks." + std::to_string(i);
        const auto& dil_w = tensor_values(model, prefix + ".dil.weight");
        net::Block block;
        // Input k of the dilated layer is channel k % P of tap k / P.
        block.dil = net::PairedLayer(make_dense(3 * p, c, p, tensor_values(model, prefix + ".dil.bias"),
                                                [&](std::size_t o, std::size_t k) {
                                                    // The layer takes its input tap by tap, whereas the
                                                    // tensor keeps the three taps of a channel together.
                                                    // With p = 16 and c = 12, input 35 is tap 2, channel
                                                    // 3, read from (o * 12 + 3) * 3 + 2.
                                                    const std::size_t tap = k / p;
                                                    const std::size_t channel = k % p;
                                                    return channel < c ? dil_w[(o * c + channel) * 3 + tap] : 0.0f;
                                                }));
        block.mix = pointwise(prefix + ".mix", c, p);
        // The dilation doubles from block to block: 1, 2, 4, 8. Block 3 thus looks 16 frames back.
        block.dilation = std::size_t{1} << i;
        // The dilated layer of a batch's last frame looks 2d frames back.
        rings_.emplace_back(2 * block.dilation + max_batch_frames, width);
        blocks_.push_back(std::move(block));
    }
    head1_ = pointwise("head1", c, p);
    head2_ = pointwise("head2", logits_per_frame, head_outputs);

    // Zeros stand in for the columns before the stream's start, so the first frame already has a
    // full window. The buffers get their full batch size here, and pushing never resizes them.
    stem_rows_.assign(feature_rows * row_length_ * net::channels, 0.0f);
    hidden_.assign(max_batch_frames * width, 0.0f);
    dilated_.assign(max_batch_frames * width, 0.0f);
    mixed_.assign(max_batch_frames * width, 0.0f);
    logits_.assign(max_batch_frames * head2_.frame_width(), 0.0f);
    jobs_.resize(max_batch_frames);
    completes_.resize(max_batch_frames);
}

// Where block i finds its current frames, and so where the layer before it writes them. Past the
// last block this is hidden_, which the heads read; with no blocks at all, the stem writes there
// directly.
net::FrameWalk StreamingNet::block_input(std::size_t i) noexcept {
    return i < blocks_.size() ? rings_[i].walk(0) : net::FrameWalk(hidden_.data(), frame_width(padded_));
}

// Goes through push_block() with spans of one, so single and block pushes can be mixed on one
// stream. The result is empty except on the push that completes a frame.
std::optional<StereoLogits> StreamingNet::push(const NetInput& left, const NetInput& right) noexcept {
    std::optional<StereoLogits> out;
    push_block({&left, 1}, {&right, 1}, {&out, 1});
    return out;
}

void StreamingNet::push_block(std::span<const NetInput> left, std::span<const NetInput> right,
                              std::span<std::optional<StereoLogits>> out) noexcept {
    // The shortest span sets the count; entries of `out` beyond it are left untouched.
    const std::size_t n = std::min({left.size(), right.size(), out.size()});
    const std::size_t history = stem_k_ - logits_per_frame;
    for (std::size_t i = 0; i < n; ++i) out[i].reset();
    for (std::size_t i = 0; i < n; ++i) {
        // New columns follow the history, the pending frames' columns and those of the unfinished
        // frame. With stem_k = 7, two pending frames and one extra column, the next is 3 + 4 * 2 +
        // 1 = 12.
        const std::size_t column = history + logits_per_frame * pending_ + filled_;
#pragma GCC unroll 3
        for (std::size_t r = 0; r < feature_rows; ++r) {
            float* pair = stem_column(r, column);
            pair[0] = left[i][r];
            pair[1] = right[i][r];
        }
        if (++filled_ < logits_per_frame) continue;
        filled_ = 0;
        // Remembers which input completed the frame, since its logits belong in that entry of
        // `out`. A full batch runs at once, because the rows have no room for further columns.
        completes_[pending_++] = i;
        if (pending_ == max_batch_frames) run_pending(out);
    }
    // The noted indices refer to this call's `out`, so no frame may stay pending after it. Only an
    // unfinished frame's zero to three columns wait for the next call.
    if (pending_ > 0) run_pending(out);
}

// Runs the first `frames` entries of jobs_, which the caller must have filled for this very layer.
// layer.inputs has to be a multiple of `runs`; the quotient is the run length, stem_k for the stem
// and the padded channel count elsewhere.
void StreamingNet::run_layer(const net::PairedLayer& layer, std::size_t frames, std::size_t runs,
                             net::Finish finish) noexcept {
    apply_(layer, {jobs_.data(), frames, runs, layer.inputs / runs}, finish);
}

void StreamingNet::run_pending(std::span<std::optional<StereoLogits>> out) noexcept {
    using net::Finish;
    using net::FrameWalk;
    const std::size_t frames = pending_;
    const std::size_t width = frame_width(padded_);

    // Frame f's window is the stem_k columns from column 4f on.
    const std::size_t window_step = logits_per_frame * net::channels;
    // Successive windows start four columns apart and overlap in stem_k - 4 columns, so they are
    // read in place without copying.
    FrameWalk rows[feature_rows] = {{stem_column(0, 0), window_step},
                                    {stem_column(1, 0), window_step},
                                    {stem_column(2, 0), window_step}};
    FrameWalk stem_out = block_input(0);
    for (std::size_t f = 0; f < frames; ++f) {
        jobs_[f] = {{rows[0].next(), rows[1].next(), rows[2].next()}, nullptr, stem_out.next()};
    }
    run_layer(stem_, frames, feature_rows, Finish::relu);

    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const net::Block& block = blocks_[i];
        net::FrameRing& ring = rings_[i];
        const auto d = static_cast<std::ptrdiff_t>(block.dilation);
        // The dilated layer reads the frames from 2d and from d frames ago,
        // then the current one.
        FrameWalk two_back = ring.walk(-2 * d);
        FrameWalk one_back = ring.walk(-d);
        FrameWalk now = ring.walk(0);
        FrameWalk dilated(dilated_.data(), width);
        for (std::size_t f = 0; f < frames; ++f) {
            // The order of the runs must match the tap order of the weights, oldest first. The
            // layer before has already written the whole batch, so taps may fall inside it: with d
            // = 4, frame 5 reads frames -3, 1 and 5.
            jobs_[f] = {{two_back.next(), one_back.next(), now.next()}, nullptr, dilated.next()};
        }
        run_layer(block.dil, frames, 3, Finish::relu);
        FrameWalk mix_in(dilated_.data(), width);
        // The block's own input is the residual, added to the mixed output before clipping. The
        // sum goes to the next block's ring, or to hidden_ after the last block.
        FrameWalk residual = ring.walk(0);
        FrameWalk next = block_input(i + 1);
        for (std::size_t f = 0; f < frames; ++f) jobs_[f] = {{mix_in.next()}, residual.next(), next.next()};
        run_layer(block.mix, frames, 1, Finish::residual_relu);
        // Must come after the walks above, which count from the batch's first frame. The next ring
        // is not advanced yet, so the frames just written there are still at its offset 0.
        ring.advance(frames);
    }

    FrameWalk head_in(hidden_.data(), width);
    FrameWalk head_mid(mixed_.data(), width);
    for (std::size_t f = 0; f < frames; ++f) jobs_[f] = {{head_in.next()}, nullptr, head_mid.next()};
    run_layer(head1_, frames, 1, Finish::relu);
    FrameWalk head_out_in(mixed_.data(), width);
    FrameWalk head_out(logits_.data(), head2_.frame_width());
    for (std::size_t f = 0; f < frames; ++f) jobs_[f] = {{head_out_in.next()}, nullptr, head_out.next()};
    // Logits may be negative, so no relu here.
    run_layer(head2_, frames, 1, Finish::plain);

    for (std::size_t f = 0; f < frames; ++f) {
        const float* pairs = logits_.data() + f * head2_.frame_width();
        // Fills the entry of the input that completed frame f; the others stay empty from the
        // reset in push_block(). Only the first four output pairs are logits, the rest is padding.
        StereoLogits& result = out[completes_[f]].emplace();
        for (std::size_t r = 0; r < logits_per_frame; ++r) {
            result.left[r] = pairs[net::channels * r];
            result.right[r] = pairs[net::channels * r + 1];
        }
    }

    // The columns after the last frame's start open the next batch's windows.
    const std::size_t keep = stem_k_ - logits_per_frame + filled_;
    for (std::size_t r = 0; r < feature_rows; ++r) {
        float* row = stem_column(r, 0);
        // Moves the history and any unfinished frame's columns to the front, where push_block()
        // expects them once pending_ is 0. With stem_k = 7, two frames and one extra column,
        // columns 8 to 11 move to 0 to 3, and the next goes to 3 + 0 + 1 = 4.
        std::copy_n(stem_column(r, logits_per_frame * frames), keep * net::channels, row);
    }
    pending_ = 0;
}

// Drops an unfinished frame and all history. jobs_ and completes_ need no clearing, since their
// entries are written before they are read.
void StreamingNet::reset() noexcept {
    pending_ = 0;
    filled_ = 0;
    for (net::FrameRing& ring : rings_) ring.clear();
    for (auto* buffer : {&stem_rows_, &hidden_, &dilated_, &mixed_, &logits_}) {
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    }
}

// Counts the work actually done, padding included: a layer with 48 inputs and 16 padded outputs
// costs 768 per channel and 1536 for both.
std::size_t StreamingNet::multiply_adds_per_frame() const noexcept {
    const auto of = [](const net::PairedLayer& layer) { return layer.inputs * layer.blocks * net::block_width; };
    std::size_t per_channel = of(stem_) + of(head1_) + of(head2_);
    for (const net::Block& b : blocks_) per_channel += of(b.dil) + of(b.mix);
    return net::channels * per_channel;
}

// weight_bytes() leaves out the layer object itself: the stem and heads lie within
// sizeof(StreamingNet), and each block's two layers within the storage of blocks_.
std::size_t StreamingNet::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(StreamingNet) + stem_.weight_bytes() + head1_.weight_bytes() + head2_.weight_bytes() +
                        heap_bytes(blocks_) + heap_bytes(rings_) + heap_bytes(stem_rows_) + heap_bytes(hidden_) +
                        heap_bytes(dilated_) + heap_bytes(mixed_) + heap_bytes(logits_) + heap_bytes(jobs_) +
                        heap_bytes(completes_);
    for (const net::Block& b : blocks_) bytes += b.dil.weight_bytes() + b.mix.weight_bytes();
    for (const net::FrameRing& ring : rings_) bytes += owned_bytes(ring);
    return bytes;
}

void ScoreSource::push_block(std::span<const float> left, std::span<const float> right,
                             std::span<std::optional<StereoLogits>> out) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), out.size()});
    // One push() per sample, in order; each assignment also overwrites whatever the entry held
    // before.
    for (std::size_t i = 0; i < n; ++i) out[i] = push(left[i], right[i]);
}

Detector::Detector(const Model& model, net::Kernel kernel)
    : features_(model.features),
      net_(model, kernel),
      delay_(model.net_config.d),
      features_out_{std::vector<FeaturePair>(block_samples), std::vector<FeaturePair>(block_samples)},
      inputs_{std::vector<NetInput>(block_samples), std::vector<NetInput>(block_samples)} {}

namespace {

// The network's input for both channels: each its own two features and the
// other channel's first.
std::pair<NetInput, NetInput> wire(const FeaturePair& l, const FeaturePair& r) noexcept {
    // Swapping the arguments swaps the results, so both channels are treated alike. With g1, g2 of
    // 1, 2 on the left and 5, 6 on the right, the inputs are {1, 2, 5} and {5, 6, 1}.
    return {{l.g1, l.g2, r.g1}, {r.g1, r.g2, l.g1}};
}

}  // namespace

std::optional<StereoLogits> Detector::push(float left, float right) noexcept {
    const auto [l, r] = wire(features_.channel(0, left), features_.channel(1, right));
    return net_.push(l, r);
}

void Detector::push_block(std::span<const float> left, std::span<const float> right,
                          std::span<std::optional<StereoLogits>> out) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), out.size()});
    // Works in chunks that fit the scratch buffers, whatever the length of the input. The features
    // and the network keep their state between chunks, so a frame may begin in one and complete in
    // the next.
    for (std::size_t start = 0; start < n; start += block_samples) {
        const std::size_t count = std::min(block_samples, n - start);
        // Both channels' features must be ready before wiring, as each input takes a value from
        // the other channel.
        features_.channel_block(0, left.subspan(start, count), features_out_[0]);
        features_.channel_block(1, right.subspan(start, count), features_out_[1]);
        for (std::size_t i = 0; i < count; ++i) {
            std::tie(inputs_[0][i], inputs_[1][i]) = wire(features_out_[0][i], features_out_[1][i]);
        }
        // The scratch buffers may hold older values past `count`, so the spans are cut to it.
        // `out` is cut at the same start because the network numbers its results from the chunk's
        // first sample.
        net_.push_block(std::span(inputs_[0]).first(count), std::span(inputs_[1]).first(count),
                        out.subspan(start, count));
    }
}

std::size_t Detector::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(Detector) + owned_bytes(features_) + owned_bytes(net_);
    for (std::size_t c = 0; c < net::channels; ++c) bytes += heap_bytes(features_out_[c]) + heap_bytes(inputs_[c]);
    return bytes;
}

// Both stages hold stream state and have to restart together. The scratch buffers are refilled
// before each use and can stay as they are.
void Detector::reset() noexcept {
    features_.reset();
    net_.reset();
}

}  // namespace lathe
