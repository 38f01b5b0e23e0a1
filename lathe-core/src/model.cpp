// Loading and validating a detector model: the header's records checked
// against what the runtime supports, the tensors checked against the blob
// and decoded. The header text is parsed and read in model_document.cpp.
#include "lathe/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "lathe/invariant.h"
#include "lathe/text.h"
#include "lathe_model_data.h"
#include "model_document.h"

namespace lathe {

using model_document::Json;
using model_document::Read;
using text::FloatStyle;
using text::float_text;

// The values read from net_config on one line. Model::from_json_and_bin and load_tensor put this
// text in their errors, so a refused header or tensor shows the whole configuration it was judged
// against.
std::string debug(const NetConfig& config) {
    return "NetConfig { c: " + std::to_string(config.c) + ", blocks: " + std::to_string(config.blocks) +
           ", stem_k: " + std::to_string(config.stem_k) + ", stride: " + std::to_string(config.stride) +
           ", d: " + std::to_string(config.d) + " }";
}

std::string debug(const FeatureConfig& config) {
    return "FeatureConfig { eps: " + float_text(config.eps, FloatStyle::Debug) +
           ", floor: " + float_text(config.floor, FloatStyle::Debug) + ", nw: " + std::to_string(config.nw) +
           ", asinh_scale: " + float_text(config.asinh_scale, FloatStyle::Debug) + " }";
}

// A shape of 32, 3 and 8 gives "[32, 3, 8]"; an empty one gives "[]".
std::string debug(std::span<const std::uint64_t> shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

// Json stands for a header whose text or values are refused, Layout for tensors or a blob that do
// not fit the header. The kind also selects the prefix that display puts before the message.
ModelError ModelError::json(std::string message) {
    return {Kind::Json, std::move(message)};
}
ModelError ModelError::layout(std::string message) {
    return {Kind::Layout, std::move(message)};
}

std::string display(const ModelError& error) {
    return (error.kind == ModelError::Kind::Json ? "weights.json: " : "weights layout: ") + error.message;
}

// Unlike display, this quotes the message and names the kind; Model::embedded stops the program
// with it.
std::string debug(const ModelError& error) {
    return (error.kind == ModelError::Kind::Json ? "Json(" : "Layout(") + text::debug_quoted(error.message) + ")";
}

namespace {

// Also bounds the list expected_shapes builds: 2 stem, 4 per block and 4 head tensors, so at most
// 70.
constexpr std::uint64_t max_blocks = 16;
constexpr std::uint64_t logits_per_frame = 4;
constexpr std::uint64_t max_window_samples = 1'048'576;
// The same number stands as the literal 3 in the shape of stem.weight in expected_shapes; the two
// must change together.
constexpr std::uint64_t supported_feature_count = 3;
constexpr std::uint64_t bytes_per_value = 4;
// Element counts from here on would overflow when turned into byte counts.
constexpr std::uint64_t max_element_count = std::uint64_t(1) << 62;

// The runtime computes a fixed number of input features per channel; a header
// that declares another number was made for a different network input.
std::string feature_count_failure(const Json& document) {
    // A document or "features" of another kind, or one without the key, passes here with an empty
    // text; read_header then judges the structure. The count is looked up in the raw document
    // because the FeatureConfig record has no such field and read_record skips unknown keys.
    if (!document.is_object()) return {};
    const auto features = document.find("features");
    if (features == document.end() || !features->is_object()) return {};
    const auto count = features->find("N_FEATURES");
    if (count == features->end()) return {};
    // Only an unsigned integer literal counts: 3 passes, while 3.0 is held as a float and is
    // refused.
    if (count->is_number_unsigned() && count->get<std::uint64_t>() == supported_feature_count) return {};
    return "features.N_FEATURES is " + model_document::compact_json(*count) + ", the runtime supports " +
           std::to_string(supported_feature_count);
}

// Returns the first broken rule, or an empty text when the configuration is accepted.
std::string net_config_failure(const NetConfig& config) {
    if (config.c == 0) return "C must be > 0";
    if (config.blocks < 1 || config.blocks > max_blocks) return "blocks must be in 1..=" + std::to_string(max_blocks);
    if (config.stride != logits_per_frame) {
        return "stride must be 4 (the streaming interface emits 4 logits per frame)";
    }
    // The check above has already fixed stride at logits_per_frame, so comparing with the constant
    // is comparing with stride.
    if (config.stem_k < logits_per_frame) return "stem_k must be >= stride";
    return {};
}

std::string post_config_failure(const PostConfig& post) {
    const std::pair<std::string_view, float> floats[] = {
        {"threshold", post.threshold}, {"ext_drop", post.ext_drop}, {"min_contrast", post.min_contrast}};
    // A number such as 1e39 is valid JSON, but read_f32 turns it into an infinity; this is where
    // it is refused.
    for (const auto& [name, value] : floats) {
        if (!std::isfinite(value)) {
            return "post." + std::string(name) + " must be finite, got " + float_text(value, FloatStyle::Debug);
        }
    }
    return {};
}

// The number of elements of a shape, or nothing when it is too large to address.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
    // Starting from 1 makes an empty shape count as one element.
    std::uint64_t count = 1;
    for (const std::uint64_t dimension : shape) {
        // Tested before multiplying, since the product would wrap silently. With count and
        // dimension both 2^33, the quotient is 2^31 - 1, below count, so the shape is refused. The
        // zero test avoids a division by zero and lets such a shape count 0 elements.
        if (dimension != 0 && count > std::numeric_limits<std::uint64_t>::max() / dimension) return std::nullopt;
        count *= dimension;
    }
    if (count >= max_element_count) return std::nullopt;
    return count;
}

// Built from shifts, so the result does not depend on the host's byte order or on alignment: the
// bytes 00 00 80 3F give 0x3F800000, which is 1.0. The caller must provide four readable bytes.
float little_endian_float(const std::uint8_t* bytes) {
    const std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                               std::uint32_t(bytes[3]) << 24;
    return std::bit_cast<float>(bits);
}

// Checks one directory entry against the expected tensors and the blob and
// decodes its values.
Expected<Tensor, ModelError> load_tensor(const LayerEntry& entry, const std::vector<std::uint64_t>& expected_shape,
                                         const NetConfig& config, std::span<const std::uint8_t> bin) {
    const std::string name = "tensor `" + entry.name + "`";
    // Rank and every dimension must match. The sizes can still be too large afterwards, because
    // net_config_failure sets no upper limit on C; element_count catches that.
    if (entry.shape != expected_shape) {
        return unexpected(ModelError::layout(name + " has shape " + debug(entry.shape) + ", expected " +
                                             debug(expected_shape) + " for net_config " + debug(config)));
    }
    const std::optional<std::uint64_t> count = element_count(entry.shape);
    // The product cannot wrap, as element_count returns only counts below 2^62. A shape of 32, 3
    // and 8 has 768 elements and needs nbytes 3072.
    if (!count || *count * bytes_per_value != entry.nbytes) {
        return unexpected(ModelError::layout(name + ": nbytes " + std::to_string(entry.nbytes) +
                                             " does not match shape " + debug(entry.shape) + " (f32)"));
    }
    if (entry.offset % bytes_per_value != 0) {
        return unexpected(
            ModelError::layout(name + ": offset " + std::to_string(entry.offset) + " is not 4-byte aligned"));
    }
    // Written as a subtraction because offset + nbytes could overflow; the first test keeps the
    // subtraction from wrapping. In a blob of 100 bytes, offset 96 leaves 4, so nbytes 8 is
    // refused.
    if (entry.offset > bin.size() || entry.nbytes > bin.size() - entry.offset) {
        const std::string offset = std::to_string(entry.offset);
        return unexpected(ModelError::layout(name + ": bytes " + offset + ".." + offset + "+" +
                                             std::to_string(entry.nbytes) + " exceed weights.bin length " +
                                             std::to_string(bin.size())));
    }
    // Allocated only after the range check, so a header cannot request more value bytes than the
    // blob holds.
    Tensor tensor{entry.name, entry.shape, std::vector<float>(*count)};
    const std::uint8_t* bytes = bin.data() + entry.offset;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const float value = little_endian_float(bytes + i * bytes_per_value);
        // One NaN or infinity rejects the whole tensor; the index reported counts values, not
        // bytes.
        if (!std::isfinite(value)) {
            return unexpected(ModelError::layout(name + ": non-finite value at index " + std::to_string(i)));
        }
        tensor.values[i] = value;
    }
    return tensor;
}

}  // namespace

// The full set of tensors a configuration calls for. Loading looks them up by name, so their order
// here only decides which missing tensor is reported first.
std::vector<TensorSpec> expected_shapes(const NetConfig& config) {
    const std::uint64_t c = config.c;
    std::vector<TensorSpec> specs;
    specs.push_back({"stem.weight", {c, 3, config.stem_k}});
    specs.push_back({"stem.bias", {c}});
    for (std::uint64_t i = 0; i < config.blocks; ++i) {
        const std::string prefix = "blocks." + std::to_string(i) + ".";
        specs.push_back({prefix + "dil.weight", {c, c, 3}});
        specs.push_back({prefix + "dil.bias", {c}});
        specs.push_back({prefix + "mix.weight", {c, c, 1}});
        specs.push_back({prefix + "mix.bias", {c}});
    }
    specs.push_back({"head1.weight", {c, c, 1}});
    specs.push_back({"head1.bias", {c}});
    specs.push_back({"head2.weight", {config.stride, c, 1}});
    specs.push_back({"head2.bias", {config.stride}});
    return specs;
}

// Reports one reason at most: NW is checked first, and the floats only if it passes.
Expected<void, ModelError> FeatureConfig::validate() const {
    std::string reason;
    if (nw < 1 || nw > max_window_samples) {
        reason = "NW must be in 1..=" + std::to_string(max_window_samples);
    } else {
        const std::pair<std::string_view, double> floats[] = {
            {"EPS", eps}, {"FLOOR", floor}, {"ASINH_SCALE", asinh_scale}};
        for (const auto& [key, value] : floats) {
            // Phrased as a negation so that NaN fails as well as zero, negative values and
            // infinities.
            if (!(std::isfinite(value) && value > 0.0)) {
                reason = std::string(key) + " must be finite and > 0";
                break;
            }
        }
    }
    if (reason.empty()) return {};
    return unexpected(ModelError::json("features " + debug(*this) + ": " + reason));
}

// Checks run from the header text to its records, then to the tensors, and the first failure ends
// the load. A Model is returned only when every expected tensor was decoded exactly once.
Expected<Model, ModelError> Model::from_json_and_bin(std::string_view json, std::span<const std::uint8_t> bin) {
    Expected<Json, std::string> document = model_document::parse(json);
    if (!document) return unexpected(ModelError::json(document.error()));
    if (std::string failure = feature_count_failure(*document); !failure.empty()) {
        return unexpected(ModelError::json(std::move(failure)));
    }
    Read<Header> header = model_document::read_header(*document);
    if (!header) return unexpected(ModelError::json(header.error()));

    // The optional fields are checked only when given; an absent or null one is accepted.
    if (header->format && *header->format != "parvolin-v1-weights") {
        return unexpected(ModelError::json("unsupported format `" + *header->format + "`"));
    }
    if (header->dtype && *header->dtype != "f32le") {
        return unexpected(ModelError::json("unsupported dtype `" + *header->dtype + "` (want f32le)"));
    }
    if (header->total_bytes && *header->total_bytes != bin.size()) {
        return unexpected(ModelError::layout("total_bytes " + std::to_string(*header->total_bytes) +
                                             " does not match weights.bin length " + std::to_string(bin.size())));
    }
    const NetConfig& config = header->net_config;
    if (header->d && *header->d != config.d) {
        return unexpected(ModelError::json("top-level D " + std::to_string(*header->d) +
                                           " disagrees with net_config.D " + std::to_string(config.d)));
    }
    // Has to come before expected_shapes, whose loop runs once per block and relies on the limit
    // set here.
    if (std::string reason = net_config_failure(config); !reason.empty()) {
        return unexpected(ModelError::json("net_config " + debug(config) + ": " + reason));
    }
    if (Expected<void, ModelError> valid = header->features.validate(); !valid) return unexpected(valid.error());
    if (std::string failure = post_config_failure(header->post); !failure.empty()) {
        return unexpected(ModelError::json(std::move(failure)));
    }

    const std::vector<TensorSpec> specs = expected_shapes(config);
    // Keys and pointers refer into specs, which must outlive the map and stay unmodified.
    std::unordered_map<std::string_view, const TensorSpec*> spec_by_name;
    for (const TensorSpec& spec : specs) spec_by_name.emplace(spec.name, &spec);
    Model model{{}, config, header->features, header->post};
    // Views of the names in header->layers, which stays in place during the loop; load_tensor
    // copies the name it keeps.
    std::set<std::string_view> loaded;
    for (const LayerEntry& entry : header->layers) {
        if (loaded.contains(entry.name)) return unexpected(ModelError::layout("duplicate tensor `" + entry.name + "`"));
        const auto spec = spec_by_name.find(entry.name);
        if (spec == spec_by_name.end()) return unexpected(ModelError::layout("unexpected tensor `" + entry.name + "`"));
        Expected<Tensor, ModelError> tensor = load_tensor(entry, spec->second->shape, config, bin);
        if (!tensor) return unexpected(tensor.error());
        // Tensors are stored in the header's order, not that of expected_shapes.
        model.tensors.push_back(std::move(*tensor));
        loaded.insert(entry.name);
    }
    // Duplicates and unknown names were refused above, so once this passes the loaded names are
    // exactly the expected ones.
    for (const TensorSpec& spec : specs) {
        if (!loaded.contains(spec.name)) return unexpected(ModelError::layout("missing tensor `" + spec.name + "`"));
    }
    return model;
}

// Runs the embedded data through the same checks as any other model, but a failure stops the
// program instead of being returned.
Model Model::embedded() {
    const std::span<const unsigned char> json = embedded::weights_json();
    Expected<Model, ModelError> model = from_json_and_bin(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), embedded::weights_bin());
    if (!model) stop_program("embedded model is valid: %s", debug(model.error()).c_str());
    // Moves the model out of the result, which spares a copy of all tensor values.
    return std::move(model).value();
}

// Scans linearly and returns null when no name matches. The pointer refers into tensors, so it is
// valid only while that vector is unchanged.
const Tensor* Model::find_tensor(std::string_view name) const noexcept {
    for (const Tensor& t : tensors) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// For names that must exist: an absent one stops the program, where find_tensor would return null.
const Tensor& Model::tensor(std::string_view name) const {
    if (const Tensor* t = find_tensor(name)) return *t;
    // The precision bounds the read, because a string_view need not end in a null character.
    stop_program("model has no tensor `%.*s`", static_cast<int>(name.size()), name.data());
}

}  // namespace lathe
