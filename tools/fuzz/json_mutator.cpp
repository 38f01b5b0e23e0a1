#include "json_mutator.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace lathe::fuzz {
namespace {

// Keeps member order, so that a mutated document differs from its parent only
// where it was mutated.
using Json = nlohmann::ordered_json;

struct Node {
    Json* value;
    Json* parent;  // null for the root
    std::string key;  // in an object parent
    std::size_t index = 0;  // in an array parent
};

void collect(Json& value, Json* parent, std::string key, std::size_t index, std::vector<Node>& nodes,
             std::vector<std::string>& words) {
    nodes.push_back({&value, parent, key, index});
    if (value.is_string()) words.push_back(value.get<std::string>());
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            words.push_back(it.key());
            collect(it.value(), &value, it.key(), 0, nodes, words);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) collect(value[i], &value, {}, i, nodes, words);
    }
}

// Values at the edges of what the readers accept: integer widths, the float
// range, exact and inexact whole numbers, empty and wrong kinds.
Json boundary_value(Random& random) {
    constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    const Json values[] = {
        nullptr, true, false, 0, 1, -1, 2, 3, 3.0, 4, 8, 16, 17, 255, 256, 480, 1024, 2048, 1048576, 1048577,
        2147483647, 2147483648u, 4294967295u, 4294967296u, std::uint64_t{1} << 53, std::uint64_t{1} << 62,
        std::uint64_t{1} << 63, u64_max, i64_min, 1.8446744073709552e19, 1e39, -1e39, 3.4028235e38,
        1e-45, 1e-320, 1e308, -0.0, 0.5, 52.0, 100.0, 100.5, -5.5, "", "x", Json::array(), Json::object(),
    };
    return values[pick(random, std::size(values))];
}

// One step away: an integer keeps its kind (wrapping at its width), 3 and 3.0
// trade places, and any number may double, halve or change sign.
Json nudged(const Json& number, Random& random) {
    const double x = number.get<double>();
    const std::uint64_t step = pick(random, 2) == 0 ? 1 : ~std::uint64_t{0};  // +1 or -1, wrapping
    switch (pick(random, 5)) {
    case 0:
        if (number.is_number_unsigned()) return Json(number.get<std::uint64_t>() + step);
        if (number.is_number_integer()) return Json(static_cast<std::int64_t>(number.get<std::uint64_t>() + step));
        return Json(x + (step == 1 ? 1.0 : -1.0));
    case 1: return Json(x * 2.0);
    case 2: return Json(-x);
    case 3:
        if (!number.is_number_float()) return Json(x);
        if (std::abs(x) < 9.2e18) return Json(static_cast<std::int64_t>(x));
        return Json(x);
    default: return Json(x / 2.0);
    }
}

std::string word(const std::vector<std::string>& words, Random& random) {
    return words.empty() ? std::string("x") : words[pick(random, words.size())];
}

// The object written by hand with one of its members twice: the second copy
// carries another value, so a reader that keeps the first or the last differs.
std::string with_repeated_member(const Json& object, const Json& second_value, Random& random) {
    std::string text = "{";
    const std::size_t repeat = pick(random, object.size());
    std::size_t i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
        if (i > 0) text += ',';
        text += Json(it.key()).dump() + ':' + it.value().dump();
        if (i == repeat) text += ',' + Json(it.key()).dump() + ':' + second_value.dump();
    }
    return text + '}';
}

constexpr std::string_view repeat_marker = "\x01lathe-repeat\x01";

}  // namespace

std::optional<std::string> mutate_json(std::string_view text, Random& random) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    std::vector<Node> nodes;
    std::vector<std::string> words;
    collect(doc, nullptr, {}, 0, nodes, words);
    const Node node = nodes[pick(random, nodes.size())];
    Json& value = *node.value;
    const Json other = *nodes[pick(random, nodes.size())].value;
    std::string repeated_object;

    switch (pick(random, 11)) {
    case 0: value = boundary_value(random); break;
    case 1: value = value.is_number() ? nudged(value, random) : boundary_value(random); break;
    case 2: value = word(words, random); break;
    case 3:  // drop the node
        if (node.parent == nullptr) return std::nullopt;
        if (node.parent->is_object()) node.parent->erase(node.key);
        else node.parent->erase(node.index);
        break;
    case 4:  // rename the member
        if (node.parent == nullptr || !node.parent->is_object()) return std::nullopt;
        {
            Json moved = std::move(value);
            node.parent->erase(node.key);
            (*node.parent)[pick(random, 2) == 0 ? word(words, random) : node.key + "x"] = std::move(moved);
        }
        break;
    case 5:  // a copy of any node as a new member or element
        if (value.is_object()) value[word(words, random)] = other;
        else if (value.is_array()) value.insert(value.begin() + static_cast<std::ptrdiff_t>(pick(random, value.size() + 1)), other);
        else value = other;
        break;
    case 6: value = other; break;
    case 7:  // an object as the array of its values, an array as an object, or wrapped
        if (value.is_object()) {
            Json values = Json::array();
            for (const auto& member : value) values.push_back(member);
            value = std::move(values);
        } else if (value.is_array() && !value.empty() && pick(random, 2) == 0) {
            Json object = Json::object();
            for (const auto& element : value) object[word(words, random)] = element;
            value = std::move(object);
        } else {
            value = Json::array({value});
        }
        break;
    case 8:  // a JSON text inside a string
        if (!value.is_string()) return std::nullopt;
        if (auto inner = mutate_json(value.get<std::string>(), random)) value = *inner;
        else return std::nullopt;
        break;
    case 9:  // a member twice
        if (!value.is_object() || value.empty()) return std::nullopt;
        repeated_object = with_repeated_member(value, other, random);
        value = std::string(repeat_marker);
        break;
    default:  // an empty string or a longer one
        if (!value.is_string()) return std::nullopt;
        value = pick(random, 2) == 0 ? std::string() : value.get<std::string>() + word(words, random);
        break;
    }

    std::string out = pick(random, 4) == 0 ? doc.dump(1) : doc.dump();
    if (!repeated_object.empty()) {
        const std::string marker = Json(std::string(repeat_marker)).dump();
        out.replace(out.find(marker), marker.size(), repeated_object);
    }
    return out;
}

std::string mutate_json_or_bytes(std::string text, std::size_t max_size, Random& random) {
    if (auto mutated = mutate_json(text, random)) return std::move(*mutated);
    return mutate_bytes(std::move(text), max_size);
}

}  // namespace lathe::fuzz
