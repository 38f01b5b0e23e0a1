#pragma once
// Structure-aware mutation of JSON text: the document is parsed, one node is
// changed (a value replaced by a boundary value or a word the document already
// uses, a member dropped, renamed, repeated or copied, an object turned into
// the array of its values and back, a JSON text inside a string mutated in
// turn) and the document is written again, compact or indented.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_target.h"

namespace lathe::fuzz {

// None when `text` is not JSON.
std::optional<std::string> mutate_json(std::string_view text, Random& random);

// The JSON mutation when the text parses, otherwise a byte-level one.
std::string mutate_json_or_bytes(std::string text, std::size_t max_size, Random& random);

}  // namespace lathe::fuzz
