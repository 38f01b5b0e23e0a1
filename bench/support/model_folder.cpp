/*
 * Reads the JSON as text and the weights as raw bytes, then has Model build itself from both. A
 * failure at either stage prints the folder's name and a reason and returns no model.
 */
#include "model_folder.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lathe::bench {

std::optional<Model> load_model(const std::filesystem::path& folder) {
    std::ifstream json_file(folder / "weights.json", std::ios::binary);
    std::ifstream bin_file(folder / "weights.bin", std::ios::binary);
    if (!json_file || !bin_file) {
        std::fprintf(stderr, "%s: no weights.json and weights.bin to read\n", folder.string().c_str());
        return std::nullopt;
    }
    std::ostringstream json;
    json << json_file.rdbuf();
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read.
    const std::vector<std::uint8_t> bin((std::istreambuf_iterator<char>(bin_file)), {});
    auto model = Model::from_json_and_bin(json.str(), bin);
    if (!model) {
        std::fprintf(stderr, "%s: %s\n", folder.string().c_str(), display(model.error()).c_str());
        return std::nullopt;
    }
    return *model;
}

}  // namespace lathe::bench
