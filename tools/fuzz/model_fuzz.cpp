// The detector model loader. An input is the header text, one NUL byte and the
// weights blob (a header holds no raw NUL, so the first one splits the pair).
// Beyond the sanitizers: a failure is a Json or Layout error with its display
// prefix; a loaded model holds exactly the tensors its network needs, with
// their shapes and only finite values, and settings that pass validation.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_target.h"
#include "json_mutator.h"
#include "lathe/model.h"
#include "lathe_model_data.h"

namespace lathe::fuzz {
namespace {

using Json = nlohmann::ordered_json;

struct Pair {
    std::string json;
    std::string bin;
};

Pair split(std::string_view input) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return {std::string(input), {}};
    return {std::string(input.substr(0, nul)), std::string(input.substr(nul + 1))};
}

std::string joined(const Pair& pair) { return pair.json + '\0' + pair.bin; }

std::string as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The header's directory and blob laid out anew for the network it names:
// every tensor of `expected_shapes`, contiguous, with total_bytes to match.
// Old weights are kept where they fit; new ones are small. A changed network
// shape then still gives a loadable model. None when the network is unreadable.
std::optional<Pair> relaid(Pair pair, Random& random, bool reshape) {
    Json header = Json::parse(pair.json, nullptr, false);
    if (!header.is_object() || !header.contains("net_config") || !header["net_config"].is_object()) return {};
    Json& net = header["net_config"];
    for (const char* key : {"C", "blocks", "stem_k", "stride"}) {
        if (!net.contains(key) || !net[key].is_number_unsigned()) return {};
    }
    if (reshape) {
        // Small networks, so that the blob stays small.
        net["C"] = 1 + pick(random, 8);
        net["blocks"] = 1 + pick(random, 4);
        net["stem_k"] = 4 + pick(random, 6);
    }
    const NetConfig config{net["C"].get<std::uint64_t>(), net["blocks"].get<std::uint64_t>(),
                           net["stem_k"].get<std::uint64_t>(), net["stride"].get<std::uint64_t>(), 0};
    if (config.c > 64 || config.blocks > 16 || config.stem_k > 64 || config.stride > 64) return {};
    Json layers = Json::array();
    std::uint64_t offset = 0;
    for (const TensorSpec& spec : expected_shapes(config)) {
        std::uint64_t count = 1;
        for (std::uint64_t d : spec.shape) count *= d;
        layers.push_back({{"name", spec.name}, {"shape", spec.shape}, {"offset", offset}, {"nbytes", 4 * count}});
        offset += 4 * count;
    }
    header["layers"] = std::move(layers);
    header["total_bytes"] = offset;
    const std::size_t old_size = pair.bin.size();
    pair.bin.resize(offset);
    const float small = 0.01f;
    for (std::size_t i = old_size & ~std::size_t{3}; i + 4 <= pair.bin.size(); i += 4)
        std::memcpy(pair.bin.data() + i, &small, 4);
    pair.json = header.dump(1);
    return pair;
}

// One float of the blob made non-finite or extreme, the blob cut short, or
// bytes added to it.
void mutate_blob(std::string& bin, Random& random) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), -0.0f};
    switch (pick(random, 3)) {
    case 0:
        if (bin.size() >= 4) {
            const float v = values[pick(random, std::size(values))];
            std::memcpy(bin.data() + 4 * pick(random, bin.size() / 4), &v, 4);
        }
        break;
    case 1: bin.resize(pick(random, bin.size() + 1)); break;
    default: bin.append(1 + pick(random, 8), static_cast<char>(random()));
    }
}

std::uint64_t element_count(const std::vector<std::uint64_t>& shape) {
    std::uint64_t count = 1;
    for (std::uint64_t d : shape) count *= d;
    return count;
}

}  // namespace

std::vector<std::string> seeds() {
    const Pair real{as_text(embedded::weights_json()), as_text(embedded::weights_bin())};
    std::vector<std::string> all{joined(real)};
    // The same model with each record in its array form: values in declared order.
    const Json header = Json::parse(real.json);
    const std::map<std::string, std::vector<std::string>> declared{
        {"net_config", {"C", "blocks", "stem_k", "stride", "D"}},
        {"features", {"EPS", "FLOOR", "NW", "ASINH_SCALE"}},
        {"post", {"threshold", "ext_drop", "merge", "pre", "post", "max_region", "min_contrast", "contrast_context"}},
    };
    for (const auto& [record, keys] : declared) {
        Json changed = header;
        changed[record] = Json::array();
        for (const std::string& key : keys) changed[record].push_back(header[record][key]);
        all.push_back(joined({changed.dump(1), real.bin}));
    }
    // Small networks laid out as the trainer lays out the real one.
    Random random(1);
    for (int i = 0; i < 4; ++i) {
        if (auto small = relaid(real, random, true)) all.push_back(joined(*small));
    }
    return all;
}

std::vector<std::string> flags() { return {"-max_len=131072"}; }

std::string mutate(std::string input, std::size_t max_size, Random& random) {
    Pair pair = split(input);
    switch (pick(random, 4)) {
    case 0:
    case 1: pair.json = mutate_json_or_bytes(std::move(pair.json), max_size, random); break;
    case 2: mutate_blob(pair.bin, random); break;
    default:
        if (auto laid = relaid(pair, random, pick(random, 2) == 0)) pair = std::move(*laid);
        else return {};
    }
    return joined(pair);
}

void check(std::string_view input) {
    const Pair pair = split(input);
    const auto bin = std::span(reinterpret_cast<const std::uint8_t*>(pair.bin.data()), pair.bin.size());
    const auto model = Model::from_json_and_bin(pair.json, bin);
    if (!model) {
        const ModelError& error = model.error();
        const std::string shown = display(error);
        LATHE_FUZZ_REQUIRE(!error.message.empty(), "a failure says why");
        LATHE_FUZZ_REQUIRE(shown.starts_with(error.kind == ModelError::Kind::Json ? "weights.json: " : "weights layout: "),
                           "a failure's display form names its kind");
        return;
    }
    const NetConfig& net = model->net_config;
    LATHE_FUZZ_REQUIRE(net.c > 0 && net.blocks >= 1 && net.blocks <= 16 && net.stride == 4 && net.stem_k >= 4,
                       "a loaded network shape passes its checks");
    LATHE_FUZZ_REQUIRE(model->features.validate().has_value(), "loaded feature settings validate");
    const PostConfig& post = model->post;
    LATHE_FUZZ_REQUIRE(std::isfinite(post.threshold) && std::isfinite(post.ext_drop) && std::isfinite(post.min_contrast),
                       "loaded region-forming floats are finite");

    std::map<std::string, std::vector<std::uint64_t>> expected;
    for (const TensorSpec& spec : expected_shapes(net)) expected.emplace(spec.name, spec.shape);
    LATHE_FUZZ_REQUIRE(model->tensors.size() == expected.size(), "a loaded model has every tensor once");
    std::set<std::string> seen;
    for (const Tensor& tensor : model->tensors) {
        const auto spec = expected.find(tensor.name);
        LATHE_FUZZ_REQUIRE(spec != expected.end() && seen.insert(tensor.name).second, "tensor names are expected and unique");
        LATHE_FUZZ_REQUIRE(tensor.shape == spec->second, "a tensor has its expected shape");
        LATHE_FUZZ_REQUIRE(tensor.values.size() == element_count(tensor.shape), "a tensor holds one value per element");
        for (float v : tensor.values) LATHE_FUZZ_REQUIRE(std::isfinite(v), "every weight is finite");
    }
}

}  // namespace lathe::fuzz
