#include "lathe/model.h"
#include "lathe/invariant.h"

// Sections:
//   1. Text forms: shortest floats, quoted strings, compact JSON, debug forms
//   2. Parsing the header text into a document
//   3. Mapping the document onto the header records
//   4. Validation and loading

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "lathe_model_data.h"

namespace lathe {
namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// 1. Text forms

// A finite non-zero double as its shortest round-trip decimal digits, with
// `point` digits before the decimal point (value = 0.digits x 10^point).
struct Decimal {
    bool negative = false;
    std::string digits;
    int point = 0;
};

Decimal shortest_decimal(double value) {
    std::array<char, 40> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) stop_program("shortest float form does not fit its buffer");
    const std::string_view text(buffer.data(), std::size_t(end - buffer.data()));
    Decimal decimal;
    std::size_t i = 0;
    if (text[i] == '-') {
        decimal.negative = true;
        ++i;
    }
    const std::size_t e = text.find('e');
    for (; i < e; ++i) {
        if (text[i] != '.') decimal.digits += text[i];
    }
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    decimal.point = exponent + 1;
    return decimal;
}

// 0.00012, 12.5, 1200.0
std::string positional(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int count = int(d.digits.size());
    if (d.point <= 0) {
        out += "0." + std::string(std::size_t(-d.point), '0') + d.digits;
    } else if (d.point >= count) {
        out += d.digits + std::string(std::size_t(d.point - count), '0') + ".0";
    } else {
        out += d.digits.substr(0, std::size_t(d.point)) + "." + d.digits.substr(std::size_t(d.point));
    }
    return out;
}

// 1e-6, 1.5e16
std::string exponential(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    return out + "e" + std::to_string(d.point - 1);
}

enum class FloatStyle {
    Debug,  // exponent form below 1e-4 and from 1e16 on
    Json,   // exponent form below 1e-5 and from 1e17 on
};

std::string float_text(double value, FloatStyle style) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    const Decimal d = shortest_decimal(value);
    const bool plain = style == FloatStyle::Debug ? (d.point >= -3 && d.point <= 16) : (d.point > -5 && d.point <= 16);
    return plain ? positional(d) : exponential(d);
}

void append_hex(std::string& out, unsigned value, int width) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), hex_digits[value % 16]);
        value /= 16;
    } while (value != 0);
    if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    out += digits;
}

// The short escapes both quoted forms share, or nullptr.
const char* common_escape(char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// A text in double quotes with quotes, backslashes and control characters
// escaped, as debug forms and error messages show it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned control = byte;
        if (const char* escape = common_escape(text[i])) {
            out += escape;
            continue;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte == 0xc2 && next >= 0x80 && next < 0xa0) {
            control = next;  // U+0080 .. U+009F, the second block of control characters
            ++i;
        } else if (byte >= 0x20 && byte != 0x7f) {
            out += char(byte);
            continue;
        }
        if (control == 0) {
            out += "\\0";
        } else {
            out += "\\u{";
            append_hex(out, control, 0);
            out += "}";
        }
    }
    return out + "\"";
}

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (const char* escape = common_escape(c)) {
            out += escape;
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u";
            append_hex(out, static_cast<unsigned char>(c), 4);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The value as compact JSON text, object keys in ascending byte order.
std::string compact_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_float:
            return float_text(value.get<double>(), FloatStyle::Json);
        case Json::value_t::string:
            return json_string(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out = "[";
            for (const Json& item : value) {
                if (out.size() > 1) out += ',';
                out += compact_json(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            for (const auto& [key, item] : value.items()) {
                if (out.size() > 1) out += ',';
                out += json_string(key) + ":" + compact_json(item);
            }
            return out + "}";
        }
        default:
            stop_program("header document holds a value kind the parser never makes");
    }
}

// How an ill-typed value is named in "invalid type" and "invalid value" texts.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + compact_json(value) + "`";
        case Json::value_t::number_float:
            return "floating point `" + compact_json(value) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace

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

std::string debug(std::span<const std::uint64_t> shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

ModelError ModelError::json(std::string message) {
    return {Kind::Json, std::move(message)};
}
ModelError ModelError::layout(std::string message) {
    return {Kind::Layout, std::move(message)};
}

std::string display(const ModelError& error) {
    return (error.kind == ModelError::Kind::Json ? "weights.json: " : "weights layout: ") + error.message;
}

std::string debug(const ModelError& error) {
    return (error.kind == ModelError::Kind::Json ? "Json(" : "Layout(") + debug_quoted(error.message) + ")";
}

namespace {

// ---------------------------------------------------------------------------
// 2. Parsing the header text

// Deeper nesting than any header needs is refused, so a hostile text cannot
// exhaust the stack of the recursive walks below.
constexpr std::size_t max_nesting_depth = 128;

// "at line L column C" of the byte at `offset`, both counted from 1.
std::string position_text(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + std::size_t(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// Reads the text for the parser while publishing how far it has read, so that
// every error, the parser's own and the nesting limit, names its position.
class TrackingIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        *furthest_ = ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

   private:
    const char* at_ = nullptr;
    const char** furthest_ = nullptr;
};

// Builds the document: objects keep their keys in ascending byte order and a
// repeated key keeps its last value. Refuses nesting beyond max_nesting_depth.
class DocumentBuilder {
   public:
    DocumentBuilder(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

    Json document;
    std::string error;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) {
        // Only literals with a minus sign arrive here, so a zero is "-0": a
        // negative zero, which no unsigned field may take for 0.
        return value == 0 ? put(Json(-0.0)) : put(Json(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The reader's text is "[json.exception.<id>] reason", where a syntax error's
        // reason starts "parse error at line L, column C: "; keep the bare reason and
        // name the position in this system's own form.
        std::string reason = e.what();
        if (const std::size_t id_end = reason.find("] "); reason.starts_with('[') && id_end != std::string::npos) {
            reason.erase(0, id_end + 2);
        }
        if (const std::size_t colon = reason.find(": ");
            reason.starts_with("parse error") && colon != std::string::npos) {
            reason.erase(0, colon + 2);
        }
        std::size_t offset = read_offset();
        if (offset > 0) --offset;
        error = reason + position_text(text_, offset);
        return false;
    }

   private:
    std::size_t read_offset() const { return std::size_t(*furthest_ - text_.data()); }

    // Places a value in the enclosing container and returns where it landed.
    Json* place(Json value) {
        if (stack_.empty()) {
            document = std::move(value);
            return &document;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (stack_.size() >= max_nesting_depth) {
            error = "recursion limit exceeded" + position_text(text_, read_offset() - 1);
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const char** furthest_;
    std::vector<Json*> stack_;
    std::string key_;
};

Expected<Json, std::string> parse_document(std::string_view text) {
    const char* furthest = text.data();
    DocumentBuilder builder(text, &furthest);
    const bool parsed = Json::sax_parse(TrackingIterator(text.data(), &furthest),
                                        TrackingIterator(text.data() + text.size(), &furthest), &builder);
    if (!parsed) return unexpected(builder.error);
    return std::move(builder.document);
}

// ---------------------------------------------------------------------------
// 3. Mapping the document onto the records

template <class T>
using Read = Expected<T, std::string>;

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Read<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return unexpected("invalid value: " + describe(value) + ", expected u64");
    return unexpected(invalid_type(value, "u64"));
}

Read<double> read_f64(const Json& value) {
    if (value.is_number()) return value.get<double>();
    return unexpected(invalid_type(value, "f64"));
}

// Any JSON number, rounded once to the nearest float; beyond the float range
// it becomes an infinity (which validation then refuses).
Read<float> read_f32(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
    if (!value.is_number_float()) return unexpected(invalid_type(value, "f32"));
    // Halfway between the largest float and 2^128 and beyond rounds to infinity.
    constexpr double float_overflow = 0x1.ffffffp127;
    const double wide = value.get<double>();
    if (std::fabs(wide) >= float_overflow) return std::copysign(std::numeric_limits<float>::infinity(), wide);
    return static_cast<float>(wide);
}

Read<std::string> read_string(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return unexpected(invalid_type(value, "a string"));
}

template <class T>
using Reader = std::function<Read<T>(const Json&)>;

template <class T>
Reader<std::optional<T>> optional_of(Reader<T> read) {
    return [read](const Json& value) -> Read<std::optional<T>> {
        if (value.is_null()) return std::optional<T>{};
        Read<T> inner = read(value);
        if (!inner) return unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    };
}

template <class T>
Reader<std::vector<T>> sequence_of(Reader<T> read) {
    return [read](const Json& value) -> Read<std::vector<T>> {
        if (!value.is_array()) return unexpected(invalid_type(value, "a sequence"));
        std::vector<T> items;
        for (const Json& item : value) {
            Read<T> inner = read(item);
            if (!inner) return unexpected(inner.error());
            items.push_back(std::move(*inner));
        }
        return items;
    };
}

// One field of a record: its JSON key and how to read it into its slot; the
// result is an error text, empty on success.
struct Field {
    std::string_view key;
    std::function<std::string(const Json&)> read_into;
    bool optional = false;
};

template <class T>
Field field(std::string_view key, T& slot, Reader<T> read) {
    return {key, [&slot, read](const Json& value) {
                Read<T> result = read(value);
                if (!result) return result.error();
                slot = std::move(*result);
                return std::string();
            }};
}

template <class T>
Field optional_field(std::string_view key, std::optional<T>& slot, Reader<T> read) {
    Field f = field(key, slot, optional_of(std::move(read)));
    f.optional = true;
    return f;
}

// Reads a record given as an object (members visited in ascending key order,
// unknown keys ignored, then absent required keys reported in declared order)
// or as an array of its values in declared order.
std::string read_record(const Json& value, std::string_view name, const std::vector<Field>& fields) {
    const std::string expected = "struct " + std::string(name);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            const auto known = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
            if (known == fields.end()) continue;
            if (std::string failure = known->read_into(member); !failure.empty()) return failure;
            seen[std::size_t(known - fields.begin())] = true;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && !fields[i].optional) return "missing field `" + std::string(fields[i].key) + "`";
        }
        return {};
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size()) {
                return "invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                       std::to_string(fields.size()) + " elements";
            }
            if (std::string failure = fields[i].read_into(value[i]); !failure.empty()) return failure;
        }
        if (value.size() > fields.size()) {
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        }
        return {};
    }
    return invalid_type(value, expected);
}

// Taken by reference so that the record is moved out only after read_record,
// evaluated as the other argument, has filled it.
template <class T>
Read<T> finish(T& record, std::string failure) {
    if (!failure.empty()) return unexpected(std::move(failure));
    return std::move(record);
}

Read<NetConfig> read_net_config(const Json& value) {
    NetConfig c;
    return finish(
        c, read_record(value, "NetConfig",
                       {field<std::uint64_t>("C", c.c, read_u64), field<std::uint64_t>("blocks", c.blocks, read_u64),
                        field<std::uint64_t>("stem_k", c.stem_k, read_u64),
                        field<std::uint64_t>("stride", c.stride, read_u64), field<std::uint64_t>("D", c.d, read_u64)}));
}

Read<FeatureConfig> read_feature_config(const Json& value) {
    FeatureConfig f;
    return finish(f, read_record(value, "FeatureConfig",
                                 {field<double>("EPS", f.eps, read_f64), field<double>("FLOOR", f.floor, read_f64),
                                  field<std::uint64_t>("NW", f.nw, read_u64),
                                  field<double>("ASINH_SCALE", f.asinh_scale, read_f64)}));
}

Read<PostConfig> read_post_config(const Json& value) {
    PostConfig p;
    return finish(
        p,
        read_record(
            value, "PostConfig",
            {field<float>("threshold", p.threshold, read_f32), field<float>("ext_drop", p.ext_drop, read_f32),
             field<std::uint64_t>("merge", p.merge, read_u64), field<std::uint64_t>("pre", p.pre, read_u64),
             field<std::uint64_t>("post", p.post, read_u64), field<std::uint64_t>("max_region", p.max_region, read_u64),
             field<float>("min_contrast", p.min_contrast, read_f32),
             field<std::uint64_t>("contrast_context", p.contrast_context, read_u64)}));
}

Read<LayerEntry> read_layer_entry(const Json& value) {
    LayerEntry e;
    return finish(
        e, read_record(value, "LayerEntry",
                       {field<std::string>("name", e.name, read_string),
                        field<std::vector<std::uint64_t>>("shape", e.shape, sequence_of<std::uint64_t>(read_u64)),
                        field<std::uint64_t>("offset", e.offset, read_u64),
                        field<std::uint64_t>("nbytes", e.nbytes, read_u64)}));
}

Read<Header> read_header(const Json& value) {
    Header h;
    return finish(
        h,
        read_record(value, "Header",
                    {optional_field<std::string>("format", h.format, read_string),
                     optional_field<std::string>("dtype", h.dtype, read_string),
                     optional_field<std::uint64_t>("total_bytes", h.total_bytes, read_u64),
                     optional_field<std::uint64_t>("D", h.d, read_u64),
                     field<NetConfig>("net_config", h.net_config, read_net_config),
                     field<FeatureConfig>("features", h.features, read_feature_config),
                     field<PostConfig>("post", h.post, read_post_config),
                     field<std::vector<LayerEntry>>("layers", h.layers, sequence_of<LayerEntry>(read_layer_entry))}));
}

// ---------------------------------------------------------------------------
// 4. Validation and loading

constexpr std::uint64_t max_blocks = 16;
constexpr std::uint64_t logits_per_frame = 4;
constexpr std::uint64_t max_window_samples = 1'048'576;
constexpr std::uint64_t supported_feature_count = 3;
constexpr std::uint64_t bytes_per_value = 4;
// Element counts from here on would overflow when turned into byte counts.
constexpr std::uint64_t max_element_count = std::uint64_t(1) << 62;

// The runtime computes a fixed number of input features per channel; a header
// that declares another number was made for a different network input.
std::string feature_count_failure(const Json& document) {
    if (!document.is_object()) return {};
    const auto features = document.find("features");
    if (features == document.end() || !features->is_object()) return {};
    const auto count = features->find("N_FEATURES");
    if (count == features->end()) return {};
    if (count->is_number_unsigned() && count->get<std::uint64_t>() == supported_feature_count) return {};
    return "features.N_FEATURES is " + compact_json(*count) + ", the runtime supports " +
           std::to_string(supported_feature_count);
}

std::string net_config_failure(const NetConfig& config) {
    if (config.c == 0) return "C must be > 0";
    if (config.blocks < 1 || config.blocks > max_blocks) return "blocks must be in 1..=" + std::to_string(max_blocks);
    if (config.stride != logits_per_frame) {
        return "stride must be 4 (the streaming interface emits 4 logits per frame)";
    }
    if (config.stem_k < logits_per_frame) return "stem_k must be >= stride";
    return {};
}

std::string post_config_failure(const PostConfig& post) {
    const std::pair<std::string_view, float> floats[] = {
        {"threshold", post.threshold}, {"ext_drop", post.ext_drop}, {"min_contrast", post.min_contrast}};
    for (const auto& [name, value] : floats) {
        if (!std::isfinite(value)) {
            return "post." + std::string(name) + " must be finite, got " + float_text(value, FloatStyle::Debug);
        }
    }
    return {};
}

// The number of elements of a shape, or nothing when it is too large to address.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
    std::uint64_t count = 1;
    for (const std::uint64_t dimension : shape) {
        if (dimension != 0 && count > std::numeric_limits<std::uint64_t>::max() / dimension) return std::nullopt;
        count *= dimension;
    }
    if (count >= max_element_count) return std::nullopt;
    return count;
}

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
    if (entry.shape != expected_shape) {
        return unexpected(ModelError::layout(name + " has shape " + debug(entry.shape) + ", expected " +
                                             debug(expected_shape) + " for net_config " + debug(config)));
    }
    const std::optional<std::uint64_t> count = element_count(entry.shape);
    if (!count || *count * bytes_per_value != entry.nbytes) {
        return unexpected(ModelError::layout(name + ": nbytes " + std::to_string(entry.nbytes) +
                                             " does not match shape " + debug(entry.shape) + " (f32)"));
    }
    if (entry.offset % bytes_per_value != 0) {
        return unexpected(
            ModelError::layout(name + ": offset " + std::to_string(entry.offset) + " is not 4-byte aligned"));
    }
    if (entry.offset > bin.size() || entry.nbytes > bin.size() - entry.offset) {
        const std::string offset = std::to_string(entry.offset);
        return unexpected(ModelError::layout(name + ": bytes " + offset + ".." + offset + "+" +
                                             std::to_string(entry.nbytes) + " exceed weights.bin length " +
                                             std::to_string(bin.size())));
    }
    Tensor tensor{entry.name, entry.shape, std::vector<float>(*count)};
    const std::uint8_t* bytes = bin.data() + entry.offset;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const float value = little_endian_float(bytes + i * bytes_per_value);
        if (!std::isfinite(value)) {
            return unexpected(ModelError::layout(name + ": non-finite value at index " + std::to_string(i)));
        }
        tensor.values[i] = value;
    }
    return tensor;
}

}  // namespace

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

Expected<void, ModelError> FeatureConfig::validate() const {
    std::string reason;
    if (nw < 1 || nw > max_window_samples) {
        reason = "NW must be in 1..=" + std::to_string(max_window_samples);
    } else {
        const std::pair<std::string_view, double> floats[] = {
            {"EPS", eps}, {"FLOOR", floor}, {"ASINH_SCALE", asinh_scale}};
        for (const auto& [key, value] : floats) {
            if (!(std::isfinite(value) && value > 0.0)) {
                reason = std::string(key) + " must be finite and > 0";
                break;
            }
        }
    }
    if (reason.empty()) return {};
    return unexpected(ModelError::json("features " + debug(*this) + ": " + reason));
}

Expected<Model, ModelError> Model::from_json_and_bin(std::string_view json, std::span<const std::uint8_t> bin) {
    Expected<Json, std::string> document = parse_document(json);
    if (!document) return unexpected(ModelError::json(document.error()));
    if (std::string failure = feature_count_failure(*document); !failure.empty()) {
        return unexpected(ModelError::json(std::move(failure)));
    }
    Read<Header> header = read_header(*document);
    if (!header) return unexpected(ModelError::json(header.error()));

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
    if (std::string reason = net_config_failure(config); !reason.empty()) {
        return unexpected(ModelError::json("net_config " + debug(config) + ": " + reason));
    }
    if (Expected<void, ModelError> valid = header->features.validate(); !valid) return unexpected(valid.error());
    if (std::string failure = post_config_failure(header->post); !failure.empty()) {
        return unexpected(ModelError::json(std::move(failure)));
    }

    const std::vector<TensorSpec> specs = expected_shapes(config);
    std::unordered_map<std::string_view, const TensorSpec*> spec_by_name;
    for (const TensorSpec& spec : specs) spec_by_name.emplace(spec.name, &spec);
    Model model{{}, config, header->features, header->post};
    std::set<std::string_view> loaded;
    for (const LayerEntry& entry : header->layers) {
        if (loaded.contains(entry.name)) return unexpected(ModelError::layout("duplicate tensor `" + entry.name + "`"));
        const auto spec = spec_by_name.find(entry.name);
        if (spec == spec_by_name.end()) return unexpected(ModelError::layout("unexpected tensor `" + entry.name + "`"));
        Expected<Tensor, ModelError> tensor = load_tensor(entry, spec->second->shape, config, bin);
        if (!tensor) return unexpected(tensor.error());
        model.tensors.push_back(std::move(*tensor));
        loaded.insert(entry.name);
    }
    for (const TensorSpec& spec : specs) {
        if (!loaded.contains(spec.name)) return unexpected(ModelError::layout("missing tensor `" + spec.name + "`"));
    }
    return model;
}

Model Model::embedded() {
    const std::span<const unsigned char> json = embedded::weights_json();
    Expected<Model, ModelError> model = from_json_and_bin(
        std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), embedded::weights_bin());
    if (!model) stop_program("embedded model is valid: %s", debug(model.error()).c_str());
    return std::move(model).value();
}

const Tensor* Model::find_tensor(std::string_view name) const noexcept {
    for (const Tensor& t : tensors) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

const Tensor& Model::tensor(std::string_view name) const {
    if (const Tensor* t = find_tensor(name)) return *t;
    stop_program("model has no tensor `%.*s`", static_cast<int>(name.size()), name.data());
}

}  // namespace lathe
