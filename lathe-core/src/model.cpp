#include "lathe/model.h"

#include <cstdio>
#include <cstdlib>

namespace lathe {

ModelError ModelError::json(std::string message) { return {Kind::Json, std::move(message)}; }
ModelError ModelError::layout(std::string message) { return {Kind::Layout, std::move(message)}; }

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

Expected<Model, ModelError> Model::from_json_and_bin(std::string_view, std::span<const std::uint8_t>) {
    return unexpected(ModelError::json("model loading is not available yet"));
}

Model Model::embedded() {
    std::fputs("embedded model is valid: model loading is not available yet\n", stderr);
    std::abort();
}

const Tensor* Model::find_tensor(std::string_view name) const noexcept {
    for (const Tensor& t : tensors) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

const Tensor& Model::tensor(std::string_view name) const {
    if (const Tensor* t = find_tensor(name)) return *t;
    std::fprintf(stderr, "model has no tensor `%.*s`\n", int(name.size()), name.data());
    std::abort();
}

}  // namespace lathe
