#pragma once
// A detector model from a folder holding weights.json and weights.bin, as the
// trainer exports them: a candidate measured before it is embedded.
#include <filesystem>
#include <optional>

#include "lathe/model.h"

namespace lathe::bench {

// The folder's model; nothing, with the reason on stderr, when either file is
// missing or the model does not load.
std::optional<Model> load_model(const std::filesystem::path& folder);

}  // namespace lathe::bench
