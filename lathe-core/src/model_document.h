#pragma once
// The weights header as a JSON document, and its reading into the header
// records: the model loader's text half (model.cpp validates and loads).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lathe/expected.h"
#include "lathe/model.h"

namespace lathe::model_document {

using Json = nlohmann::json;

// A reading's value, or the text of its first failure.
template <class T>
using Read = Expected<T, std::string>;

// Parses header text into a document: objects keep their keys in ascending
// byte order and a repeated key keeps its last value; nesting deeper than any
// header needs is refused. Failures name their place ("at line L column C").
Read<Json> parse(std::string_view text);

// The value as compact JSON text, object keys in ascending byte order.
std::string compact_json(const Json& value);

// The header records of a document: each record given as an object (unknown
// keys ignored) or as an array of its values in declared order.
Read<Header> read_header(const Json& document);

}  // namespace lathe::model_document
