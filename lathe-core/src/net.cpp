#include "lathe/net.h"
#include "lathe/invariant.h"
#include "lathe/memory.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace lathe {
namespace {

constexpr std::size_t feature_rows = 3;
// Head 2's four logits padded to one whole block of outputs.
constexpr std::size_t head_outputs = net::block_width;


std::size_t round_up_to_block(std::size_t n) {
    return (n + net::block_width - 1) / net::block_width * net::block_width;
}

// Copies a hidden frame; inline 4-lane moves beat a library call at these
// sizes.
void copy_frame(const float* from, float* to, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; i += 4) _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
}

const std::vector<float>& tensor_values(const Model& model, const std::string& name) {
    return model.tensor(name).values;
}

// A layer with `inputs` inputs and `outputs` outputs padded to whole blocks of
// `padded_outputs`; weight(o, k) supplies the weight for every real output o.
template <class WeightOf>
net::Dense make_dense(std::size_t inputs, std::size_t outputs, std::size_t padded_outputs,
                      const std::vector<float>& bias, WeightOf weight_of) {
    net::Dense layer;
    layer.inputs = inputs;
    layer.outputs = round_up_to_block(padded_outputs);
    layer.weights.assign(layer.outputs * inputs, 0.0f);
    layer.bias.assign(layer.outputs, 0.0f);
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::size_t block = o / net::block_width;
        const std::size_t lane = o % net::block_width;
        for (std::size_t k = 0; k < inputs; ++k) {
            layer.weights[(block * inputs + k) * net::block_width + lane] = weight_of(o, k);
        }
        layer.bias[o] = bias.at(o);
    }
    return layer;
}

}  // namespace

namespace net {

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

std::size_t Dense::block_count() const noexcept {
    if (inputs == 0) return 0;
    const std::size_t blocks = std::min(bias.size(), outputs) / block_width;
    // Asked once per layer and frame: spare the division when, as in every
    // repacked layer, the weights cover all those blocks.
    if (weights.size() >= blocks * block_width * inputs) return blocks;
    return weights.size() / block_width / inputs;
}

void Dense::apply2(const float* left_in, const float* right_in, float* left_out,
                   float* right_out) const noexcept {
    apply_scalar(*this, StereoInput{{left_in}, {right_in}, 1, inputs}, left_out, right_out,
                 Finish::plain);
}

void apply_scalar(const Dense& layer, const StereoInput& in, float* left_out, float* right_out,
                  Finish finish) noexcept {
    const std::size_t blocks = layer.block_count();
    for (std::size_t b = 0; b < blocks; ++b) {
        float left[block_width];
        float right[block_width];
        for (std::size_t j = 0; j < block_width; ++j) {
            left[j] = layer.bias[b * block_width + j];
            right[j] = left[j];
        }
        const float* w = layer.weights.data() + b * layer.inputs * block_width;
        for (std::size_t piece = 0; piece < in.pieces; ++piece) {
            for (std::size_t i = 0; i < in.piece_length; ++i, w += block_width) {
                const float xl = in.left[piece][i];
                const float xr = in.right[piece][i];
                for (std::size_t j = 0; j < block_width; ++j) {
                    left[j] += xl * w[j];
                    right[j] += xr * w[j];
                }
            }
        }
        float* l_out = left_out + b * block_width;
        float* r_out = right_out + b * block_width;
        for (std::size_t j = 0; j < block_width; ++j) {
            if (finish == Finish::residual_relu) {
                left[j] += l_out[j];
                right[j] += r_out[j];
            }
            // A NaN fails the comparison and becomes 0.
            if (finish != Finish::plain) {
                left[j] = left[j] > 0.0f ? left[j] : 0.0f;
                right[j] = right[j] > 0.0f ? right[j] : 0.0f;
            }
            l_out[j] = left[j];
            r_out[j] = right[j];
        }
    }
}

Seq::Seq(std::size_t input_length, std::size_t padded, std::size_t logit_count,
         std::size_t history_length)
    : input(input_length),
      hidden(padded),
      dilated(padded),
      mixed(padded),
      logits(logit_count),
      history(history_length) {}

std::size_t Seq::buffer_bytes() const noexcept {
    return heap_bytes(input) + heap_bytes(hidden) + heap_bytes(dilated) + heap_bytes(mixed) + heap_bytes(logits) +
           heap_bytes(history);
}

void Seq::clear() noexcept {
    for (auto* buffer : {&input, &hidden, &dilated, &mixed, &logits, &history}) {
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    }
}

}  // namespace net

namespace {

net::Kernel checked_kernel(net::Kernel requested) {
    const net::Kernel kernel = net::resolve(requested);
    if (!net::available(kernel)) {
        stop_program("this processor cannot run the %s kernel", net::kernel_name(kernel));
    }
    return kernel;
}

net::LayerKernel kernel_function(net::Kernel kernel) {
    switch (kernel) {
        case net::Kernel::avx512: return &net::apply_avx512;
        case net::Kernel::avx2: return &net::apply_avx2;
        case net::Kernel::automatic:
        case net::Kernel::scalar: break;
    }
    return &net::apply_scalar;
}

const NetConfig& checked_config(const Model& model) {
    const NetConfig& config = model.net_config;
    if (config.stride != logits_per_frame) stop_program("StreamingNet emits 4 logits per frame");
    if (config.stem_k < logits_per_frame) stop_program("stem_k must be >= stride");
    return config;
}

// Both channels' buffers for a network of this shape.
net::Seq make_seq(const NetConfig& config) {
    const std::size_t p = round_up_to_block(config.c);
    // Block i keeps 2 * 2^i frames, 2 * (2^blocks - 1) frames in all.
    const std::size_t history = 2 * ((std::size_t{1} << config.blocks) - 1) * p;
    return net::Seq(feature_rows * config.stem_k, p, head_outputs, history);
}

}  // namespace

StreamingNet::StreamingNet(const Model& model, net::Kernel kernel)
    : kernel_(checked_kernel(kernel)),
      apply_(kernel_function(kernel_)),
      padded_(round_up_to_block(checked_config(model).c)),
      stem_k_(model.net_config.stem_k),
      seq_{make_seq(model.net_config), make_seq(model.net_config)} {
    const std::size_t c = model.net_config.c;
    const std::size_t p = padded_;
    const std::size_t stem_inputs = feature_rows * stem_k_;

    const auto& stem_w = tensor_values(model, "stem.weight");
    stem_ = make_dense(stem_inputs, c, p, tensor_values(model, "stem.bias"),
                       [&](std::size_t o, std::size_t k) { return stem_w[o * stem_inputs + k]; });

    // A [outputs, C, 1] pointwise convolution over the padded hidden frame.
    const auto pointwise = [&](const std::string& name, std::size_t outputs,
                               std::size_t padded_outputs) {
        const auto& w = tensor_values(model, name + ".weight");
        return make_dense(p, outputs, padded_outputs, tensor_values(model, name + ".bias"),
                          [&](std::size_t o, std::size_t k) { return k < c ? w[o * c + k] : 0.0f; });
    };

    std::size_t offset = 0;
    for (std::size_t i = 0; i < model.net_config.blocks; ++i) {
        const std::string prefix = "blocks." + std::to_string(i);
        const auto& dil_w = tensor_values(model, prefix + ".dil.weight");
        net::Block block;
        // Input k of the dilated layer is channel k % P of tap k / P.
        block.dil = make_dense(3 * p, c, p, tensor_values(model, prefix + ".dil.bias"),
                               [&](std::size_t o, std::size_t k) {
                                   const std::size_t tap = k / p;
                                   const std::size_t channel = k % p;
                                   return channel < c ? dil_w[(o * c + channel) * 3 + tap] : 0.0f;
                               });
        block.mix = pointwise(prefix + ".mix", c, p);
        block.dilation = std::size_t{1} << i;
        block.offset = offset;
        offset += 2 * block.dilation * p;
        blocks_.push_back(std::move(block));
    }
    head1_ = pointwise("head1", c, p);
    head2_ = pointwise("head2", logits_per_frame, head_outputs);
    slots_.assign(blocks_.size(), 0);
}

void StreamingNet::apply(const net::Dense& layer, std::vector<float> net::Seq::*in,
                         std::vector<float> net::Seq::*out, net::Finish finish) noexcept {
    const net::StereoInput input{{(seq_[0].*in).data()}, {(seq_[1].*in).data()}, 1, layer.inputs};
    apply_(layer, input, (seq_[0].*out).data(), (seq_[1].*out).data(), finish);
}

std::optional<StereoLogits> StreamingNet::push(const NetInput& left,
                                               const NetInput& right) noexcept {
    const std::size_t column = stem_k_ - logits_per_frame + filled_;
    for (std::size_t r = 0; r < feature_rows; ++r) {
        seq_[0].input[r * stem_k_ + column] = left[r];
        seq_[1].input[r * stem_k_ + column] = right[r];
    }
    if (++filled_ < logits_per_frame) return std::nullopt;
    filled_ = 0;
    run_frame();

    StereoLogits result;
    std::copy_n(seq_[0].logits.begin(), logits_per_frame, result.left.begin());
    std::copy_n(seq_[1].logits.begin(), logits_per_frame, result.right.begin());
    return result;
}

void StreamingNet::run_frame() noexcept {
    using net::Finish;
    using net::Seq;
    const std::size_t p = padded_;

    apply(stem_, &Seq::input, &Seq::hidden, Finish::relu);

    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const net::Block& block = blocks_[i];
        const std::size_t d = block.dilation;
        const std::size_t slot = slots_[i];
        // The dilated layer reads the frames from 2d and from d frames ago,
        // then the current one.
        net::StereoInput stacked{{}, {}, 3, p};
        for (std::size_t c = 0; c < seq_.size(); ++c) {
            const float* ring = seq_[c].history.data() + block.offset;
            auto& pieces = c == 0 ? stacked.left : stacked.right;
            pieces = {ring + slot * p, ring + (slot + d) % (2 * d) * p, seq_[c].hidden.data()};
        }
        apply_(block.dil, stacked, seq_[0].dilated.data(), seq_[1].dilated.data(), Finish::relu);
        // Only now may the current frame replace the oldest one in the ring.
        for (Seq& s : seq_) copy_frame(s.hidden.data(), s.history.data() + block.offset + slot * p, p);
        slots_[i] = (slot + 1) % (2 * d);

        apply(block.mix, &Seq::dilated, &Seq::hidden, Finish::residual_relu);
    }

    apply(head1_, &Seq::hidden, &Seq::mixed, Finish::relu);
    apply(head2_, &Seq::mixed, &Seq::logits, Finish::plain);

    // The oldest four columns drop out of the stem's window.
    const std::size_t keep = stem_k_ - logits_per_frame;
    for (Seq& s : seq_) {
        for (std::size_t r = 0; r < feature_rows; ++r) {
            float* row = s.input.data() + r * stem_k_;
            std::copy(row + logits_per_frame, row + logits_per_frame + keep, row);
        }
    }
}

void StreamingNet::reset() noexcept {
    filled_ = 0;
    std::fill(slots_.begin(), slots_.end(), 0);
    for (net::Seq& s : seq_) s.clear();
}

std::size_t StreamingNet::multiply_adds_per_frame() const noexcept {
    const auto of = [](const net::Dense& layer) { return layer.inputs * layer.outputs; };
    std::size_t per_channel = of(stem_) + of(head1_) + of(head2_);
    for (const net::Block& b : blocks_) per_channel += of(b.dil) + of(b.mix);
    return seq_.size() * per_channel;
}

std::size_t StreamingNet::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(StreamingNet) + stem_.weight_bytes() + head1_.weight_bytes() + head2_.weight_bytes() +
                        heap_bytes(blocks_) + heap_bytes(slots_);
    for (const net::Seq& s : seq_) bytes += s.buffer_bytes();
    for (const net::Block& b : blocks_) bytes += b.dil.weight_bytes() + b.mix.weight_bytes();
    return bytes;
}

Detector::Detector(const Model& model, net::Kernel kernel)
    : features_(model.features), net_(model, kernel), delay_(model.net_config.d) {}

std::optional<StereoLogits> Detector::push(float left, float right) noexcept {
    const FeaturePair l = features_.channel(0, left);
    const FeaturePair r = features_.channel(1, right);
    const float l1 = static_cast<float>(l.g1);
    const float r1 = static_cast<float>(r.g1);
    return net_.push({l1, static_cast<float>(l.g2), r1}, {r1, static_cast<float>(r.g2), l1});
}

std::size_t Detector::memory_bytes() const noexcept {
    return sizeof(Detector) + owned_bytes(features_) + owned_bytes(net_);
}

void Detector::reset() noexcept {
    features_.reset();
    net_.reset();
}

}  // namespace lathe
