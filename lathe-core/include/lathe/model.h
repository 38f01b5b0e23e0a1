#pragma once
// The click detector's model: a JSON header that names the network, feature and
// region-forming settings and lists the weight tensors, plus a blob of
// little-endian 32-bit floats. Loading validates the pair completely, so the rest
// of the engine can trust every setting and every weight it reads from a Model.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/expected.h"

namespace lathe {

// Why a model failed to load. Json: the header is malformed, does not map onto
// the records or holds an unsupported value. Layout: the weights do not fit the
// header's tensor directory.
struct ModelError {
    enum class Kind { Json, Layout };

    Kind kind = Kind::Json;
    std::string message;

    static ModelError json(std::string message);
    static ModelError layout(std::string message);

    bool operator==(const ModelError&) const = default;
};

// "weights.json: <message>" or "weights layout: <message>", as messages show it.
std::string display(const ModelError& error);
// Json("<message>") or Layout("<message>") with the message escaped, for stops.
std::string debug(const ModelError& error);

// The network's shape. JSON keys are "C", "blocks", "stem_k", "stride", "D".
struct NetConfig {
    std::uint64_t c = 0;       // channels of every hidden layer
    std::uint64_t blocks = 0;  // dilated residual blocks
    std::uint64_t stem_k = 0;  // input convolution length, samples
    std::uint64_t stride = 0;  // samples per network frame = logits per frame
    std::uint64_t d = 0;       // delay between a logit and the sample it judges, samples

    bool operator==(const NetConfig&) const = default;
};

// NetConfig { c: 24, blocks: 8, stem_k: 8, stride: 4, d: 512 }
std::string debug(const NetConfig& config);

// Detector input feature settings. JSON keys are "EPS", "FLOOR", "NW", "ASINH_SCALE".
struct FeatureConfig {
    double eps = 0.0;          // added inside the logarithms of the running means
    double floor = 0.0;        // lower bound of the running geometric mean
    std::uint64_t nw = 0;      // running-mean window, samples
    double asinh_scale = 0.0;  // divisor before the inverse hyperbolic sine

    // The window must be 1 to 1,048,576 samples and the three floats finite and
    // positive; fails as a Json error "features FeatureConfig { ... }: <reason>".
    Expected<void, ModelError> validate() const;

    bool operator==(const FeatureConfig&) const = default;
};

// FeatureConfig { eps: 1e-6, floor: 1e-5, nw: 2048, asinh_scale: 8.0 }
std::string debug(const FeatureConfig& config);

// Region-forming settings; lengths count detector samples (after decimation).
struct PostConfig {
    float threshold = 0.0f;              // base detection threshold (sensitivity 50)
    float ext_drop = 0.0f;               // hysteresis drop: lower threshold = threshold - ext_drop
    std::uint64_t merge = 0;             // longest gap at or below the lower threshold inside a region
    std::uint64_t pre = 0;               // padding in front of a region
    std::uint64_t post = 0;              // padding after a region
    std::uint64_t max_region = 0;        // longest padded region accepted
    float min_contrast = 0.0f;           // contrast-gate threshold; <= 0 switches the gate off
    std::uint64_t contrast_context = 0;  // context length of the contrast gate

    bool operator==(const PostConfig&) const = default;
};

// One tensor of the header's directory.
struct LayerEntry {
    std::string name;
    std::vector<std::uint64_t> shape;  // outermost dimension first
    std::uint64_t offset = 0;          // byte offset in the weights blob
    std::uint64_t nbytes = 0;          // byte length in the weights blob

    bool operator==(const LayerEntry&) const = default;
};

// The header as written; null counts as absent for the optional keys.
struct Header {
    std::optional<std::string> format;
    std::optional<std::string> dtype;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> d;
    NetConfig net_config;
    FeatureConfig features;
    PostConfig post;
    std::vector<LayerEntry> layers;
};

// A tensor a model must contain: its name and its shape.
struct TensorSpec {
    std::string name;
    std::vector<std::uint64_t> shape;

    bool operator==(const TensorSpec&) const = default;
};

// The tensors a model of this network shape must contain, in canonical order:
// stem, then four tensors per block, then the two head layers. Convolution
// weights are [output channel, input channel, tap].
std::vector<TensorSpec> expected_shapes(const NetConfig& config);

// [24, 3, 8]
std::string debug(std::span<const std::uint64_t> shape);

// One loaded tensor: values in row-major order, last index fastest.
struct Tensor {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::vector<float> values;
};

// A validated detector model. Built once, then shared read-only.
struct Model {
    std::vector<Tensor> tensors;  // in the header's order
    NetConfig net_config;
    FeatureConfig features;
    PostConfig post;

    // Parses and validates a header and weights blob; the first failure wins.
    static Expected<Model, ModelError> from_json_and_bin(std::string_view json, std::span<const std::uint8_t> bin);

    // The model built into the program; stops the program if it does not load,
    // since that can only be a broken build.
    static Model embedded();

    // The tensor of that name, or nullptr.
    const Tensor* find_tensor(std::string_view name) const noexcept;
    // The tensor of that name; every name of expected_shapes is present in a
    // loaded model, so asking for another is a programming error and stops.
    const Tensor& tensor(std::string_view name) const;
};

}  // namespace lathe
