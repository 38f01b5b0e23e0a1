#pragma once
// The plug-in state document: compact JSON with the plug-in version, the four
// parameters' plain values and the persisted fields. Hosts store it opaquely
// and hand it back on load.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lathe/expected.h"
#include "lathe/plugin/params.h"

namespace lathe::plugin {

// Real documents are a few hundred bytes; anything past this is not ours and
// is refused before it is parsed.
inline constexpr std::size_t max_state_bytes = std::size_t{4} << 20;

// One member of "params" as stored: {"bool":b}, {"f32":x} (null for a
// non-finite value), {"i32":n} or {"string":id}.
struct StoredValue {
    std::string id;
    std::variant<bool, std::optional<float>, std::int32_t, std::string> value;
};

// A document that has been read completely and checked for shape, so that
// applying it cannot fail half-way.
struct StateDocument {
    std::vector<StoredValue> params;  // in key order
    std::map<std::string, std::string> fields;
};

std::string write_state(const LatheParams& params);
Expected<StateDocument, std::string> read_state(std::string_view document);
// Sets what fits: unknown ids, kinds that do not fit a parameter and
// enumeration values it does not have are skipped one by one; a sensitivity
// outside 0..100 is clamped into it.
void apply_state(const StateDocument& state, LatheParams& params);

}  // namespace lathe::plugin
