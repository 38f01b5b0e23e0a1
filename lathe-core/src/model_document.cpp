// The weights header as a JSON document, and the reading of that document
// into the header records.
//
// Sections: parsing the header text; mapping the document onto the records.
#include "model_document.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

#include "lathe/invariant.h"
#include "lathe/text.h"

namespace lathe::model_document {
namespace {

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
            return "string " + text::debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// ---------------------------------------------------------------------------
// Parsing the header text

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

// ---------------------------------------------------------------------------
// Mapping the document onto the records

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

}  // namespace

Expected<Json, std::string> parse(std::string_view text) {
    const char* furthest = text.data();
    DocumentBuilder builder(text, &furthest);
    const bool parsed = Json::sax_parse(TrackingIterator(text.data(), &furthest),
                                        TrackingIterator(text.data() + text.size(), &furthest), &builder);
    if (!parsed) return unexpected(builder.error);
    return std::move(builder.document);
}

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
            return text::float_text(value.get<double>(), text::FloatStyle::Json);
        case Json::value_t::string:
            return text::json_string(value.get_ref<const std::string&>());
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
                out += text::json_string(key) + ":" + compact_json(item);
            }
            return out + "}";
        }
        default:
            stop_program("header document holds a value kind the parser never makes");
    }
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

}  // namespace lathe::model_document
