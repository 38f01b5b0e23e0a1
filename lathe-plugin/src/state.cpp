/*
 * Turns the plug-in's parameters into JSON text and back. write_state assembles the text by hand,
 * in a fixed order. Loading takes two steps: read_state parses and checks the whole document into
 * a StateDocument without touching any parameters, and apply_state then copies the result into a
 * LatheParams. Errors come only from the first step, so a caller that stops there keeps its old
 * settings. Malformed values are refused while reading; unknown ids and mismatched kinds are
 * skipped while applying.
 */
#include "lathe/plugin/state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lathe/identity.h"
#include "lathe/text.h"

namespace lathe::plugin {
namespace {

using Json = nlohmann::json;

// A stored float: its shortest text, or null when it is not finite.
std::string f32_text(float value) { return std::isfinite(value) ? text::shortest_f32(value) : "null"; }

// The index is not checked here, so it must be a valid position in enum_values(param).
std::string_view enum_id(ParamId param, int index) {
    return enum_values(param)[static_cast<std::size_t>(index)].id;
}

// Wraps the value in an object whose one key names its kind, the form read_value expects. Bool and
// Float read bypass and sensitivity whatever `param` is, so a second parameter of either kind
// would need its own branch here and in apply_value. Doubled braces in the format strings print as
// single ones.
std::string stored_text(const LatheParams& params, ParamId param) {
    switch (info(param).kind) {
    case ParamKind::Bool: return params.bypass() ? R"({"bool":true})" : R"({"bool":false})";
    case ParamKind::Float: return fmt::format(R"({{"f32":{}}})", f32_text(params.sensitivity()));
    case ParamKind::Enum:
        return fmt::format(R"({{"string":{}}})", text::json_string(enum_id(param, params.index(param))));
    }
    return {};
}

// The parameters sorted by id in byte order, as the document lists them.
std::array<ParamId, param_count> params_by_id() {
    std::array<ParamId, param_count> order{};
    std::transform(param_map.begin(), param_map.end(), order.begin(), [](const ParamInfo& p) { return p.param; });
    std::sort(order.begin(), order.end(), [](ParamId a, ParamId b) { return info(a).id < info(b).id; });
    return order;
}

// Checks the value against its own kind tag only; whether the id exists and wants that kind is
// settled in apply_value.
Expected<StoredValue, std::string> read_value(const std::string& id, const Json& member) {
    if (!member.is_object() || member.size() != 1)
        return unexpected(fmt::format("parameter \"{}\" is not an object with one member", id));
    // The object iterator lives here: key and value are references into the
    // document, valid as long as `member` is.
    const auto only = member.begin();
    const std::string& kind = only.key();
    const Json& v = only.value();
    const auto bad = [&] { return unexpected(fmt::format("parameter \"{}\" has a malformed \"{}\"", id, kind)); };
    if (kind == "bool") {
        if (!v.is_boolean()) return bad();
        return StoredValue{id, v.get<bool>()};
    }
    if (kind == "f32") {
        // null is what f32_text writes for a non-finite float. It becomes an empty optional, which
        // apply_value skips.
        if (v.is_null()) return StoredValue{id, std::optional<float>{}};
        if (!v.is_number()) return bad();
        return StoredValue{id, std::optional<float>{static_cast<float>(v.get<double>())}};
    }
    if (kind == "i32") {
        if (!v.is_number_integer()) return bad();
        // Read at 64 bits so that the range test comes before the narrowing: 2147483648 is
        // refused, not wrapped to a negative number.
        const auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return bad();
        return StoredValue{id, static_cast<std::int32_t>(n)};
    }
    if (kind == "string") {
        if (!v.is_string()) return bad();
        return StoredValue{id, v.get<std::string>()};
    }
    return unexpected(fmt::format("parameter \"{}\" has the unknown kind \"{}\"", id, kind));
}

void apply_value(const StoredValue& stored, LatheParams& params) {
    const auto param = param_by_id(stored.id);
    if (!param) return;
    switch (info(*param).kind) {
    case ParamKind::Bool:
        if (const auto* on = std::get_if<bool>(&stored.value)) params.set_bypass(*on);
        return;
    case ParamKind::Float:
        if (const auto* x = std::get_if<std::optional<float>>(&stored.value); x && *x)
            params.set_sensitivity(**x);
        return;
    case ParamKind::Enum:
        if (const auto* index = std::get_if<std::int32_t>(&stored.value)) {
            params.set_index(*param, *index);
        } else if (const auto* id = std::get_if<std::string>(&stored.value)) {
            const auto values = enum_values(*param);
            const auto found = std::find_if(values.begin(), values.end(), [&](const EnumValue& e) { return e.id == *id; });
            // The position in enum_values is the index, the inverse of enum_id. An id that is not
            // in the list leaves the parameter as it was.
            if (found != values.end()) params.set_index(*param, static_cast<int>(found - values.begin()));
        }
        return;
    }
}

}  // namespace

std::string write_state(const LatheParams& params) {
    std::string doc = fmt::format(R"({{"version":"{}","params":{{)", identity::version);
    const char* separator = "";
    for (ParamId param : params_by_id()) {
        // Parameter ids go in unescaped, so they must hold nothing that JSON needs escaped; field
        // keys and values go through json_string.
        doc += fmt::format(R"({}"{}":{})", separator, info(param).id, stored_text(params, param));
        separator = ",";
    }
    doc += R"(},"fields":{)";
    separator = "";
    for (const auto& [key, value] : params.serialize_fields()) {
        doc += fmt::format("{}{}:{}", separator, text::json_string(key), text::json_string(value));
        separator = ",";
    }
    // This is a plain append, not a format string, so both braces are written: one closes
    // "fields", the other the document.
    doc += "}}";
    return doc;
}

Expected<StateDocument, std::string> read_state(std::string_view document) {
    if (document.size() > max_state_bytes)
        return unexpected(fmt::format("state document of {} bytes is larger than the {} bytes allowed",
                                      document.size(), max_state_bytes));
    // With exceptions off, a syntax error comes back as a discarded value, tested next.
    const Json doc = Json::parse(document, nullptr, false);
    if (doc.is_discarded()) return unexpected(std::string("state document is not valid JSON"));
    if (!doc.is_object()) return unexpected(std::string("state document is not a JSON object"));
    // The version may be missing, and its text is neither compared nor kept.
    if (const auto version = doc.find("version"); version != doc.end() && !version->is_string())
        return unexpected(std::string("state document has a \"version\" that is not a string"));
    const auto params = doc.find("params");
    const auto fields = doc.find("fields");
    if (params == doc.end() || !params->is_object())
        return unexpected(std::string("state document lacks a \"params\" object"));
    if (fields == doc.end() || !fields->is_object())
        return unexpected(std::string("state document lacks a \"fields\" object"));

    StateDocument state;
    for (const auto& [id, member] : params->items()) {
        auto value = read_value(id, member);
        // One bad member fails the whole document, and the partly filled state is dropped.
        if (!value) return unexpected(value.error());
        state.params.push_back(std::move(*value));
    }
    for (const auto& [key, value] : fields->items()) {
        if (!value.is_string()) return unexpected(fmt::format("field \"{}\" is not a string", key));
        state.fields.emplace(key, value.get<std::string>());
    }
    return state;
}

// Parameters that the document does not list keep their current value.
void apply_state(const StateDocument& state, LatheParams& params) {
    for (const StoredValue& stored : state.params) apply_value(stored, params);
    params.deserialize_fields(state.fields);
}

}  // namespace lathe::plugin
