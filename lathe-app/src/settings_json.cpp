// The settings file's text: the strict reader, fed event by event by
// nlohmann-json's SAX interface (its document reader would take duplicate
// keys, a byte-order mark and numbers of the wrong kind), and the writer of
// the exact written form.
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lathe/app/settings.h"

namespace lathe::app::settings {
namespace {

using json = nlohmann::json;

// What the next JSON value fills.
enum class Slot : std::uint8_t {
    Input,
    InRoute,
    Output,
    OutRoute,
    Rate,
    Sensitivity,
    Protection,
    Monitor,
    RouteLeft,
    RouteRight,
    Skip,  // the value of an unknown key: any valid JSON
};

// The file's keys in table order, which is also the order of the array form.
constexpr std::pair<std::string_view, Slot> kKeys[] = {
    {"input", Slot::Input},       {"in_route", Slot::InRoute},       {"output", Slot::Output},
    {"out_route", Slot::OutRoute}, {"rate", Slot::Rate},              {"sensitivity", Slot::Sensitivity},
    {"protection", Slot::Protection}, {"monitor", Slot::Monitor},
};
constexpr std::size_t kFieldCount = std::size(kKeys);

// A double rounded to the nearest float, ties to even; beyond the float range
// that is an infinity (a plain conversion would be undefined there).
float nearest_float(double value) noexcept {
    // Halfway between the largest float and 2^128: from here on the nearest is infinite.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::fabs(value) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

class Reader {
public:
    explicit Reader(Settings& out) : out_(out) {}

    // A JSON number is one of three events: non-negative integers arrive
    // unsigned, negative ones signed, anything with a fraction or an exponent
    // (or beyond 64 bits) as a double.
    bool number_unsigned(std::uint64_t value) {
        const auto slot = next_slot();
        if (!slot) return false;
        switch (*slot) {
            case Slot::Rate:
                if (value > std::numeric_limits<std::uint32_t>::max()) return false;
                out_.rate = static_cast<std::uint32_t>(value);
                return true;
            case Slot::Sensitivity:
                out_.sensitivity = nearest_float(static_cast<double>(value));
                return true;
            case Slot::Protection:
                return store_at_most(out_.protection, value);
            case Slot::Monitor:
                return store_at_most(out_.monitor, value);
            case Slot::RouteLeft:
                return store_at_most(route().left, value);
            case Slot::RouteRight:
                return store_at_most(route().right, value);
            default:
                return *slot == Slot::Skip;
        }
    }
    bool number_integer(std::int64_t value) {
        if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
        return number_float(static_cast<double>(value), {});
    }
    bool number_float(double value, const std::string&) {
        const auto slot = next_slot();
        if (slot == Slot::Sensitivity) out_.sensitivity = nearest_float(value);
        return slot == Slot::Sensitivity || slot == Slot::Skip;
    }

    bool null() {
        const auto slot = next_slot();
        if (slot == Slot::Input) out_.input.reset();
        if (slot == Slot::Output) out_.output.reset();
        if (slot == Slot::Rate) out_.rate.reset();
        return slot == Slot::Input || slot == Slot::Output || slot == Slot::Rate || slot == Slot::Skip;
    }
    bool string(std::string& value) {
        const auto slot = next_slot();
        if (slot == Slot::Input) out_.input = std::move(value);
        if (slot == Slot::Output) out_.output = std::move(value);
        return slot == Slot::Input || slot == Slot::Output || slot == Slot::Skip;
    }
    bool boolean(bool) { return next_slot() == Slot::Skip; }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }

    bool key(std::string& name) {
        Frame& top = stack_.back();
        top.pending = Slot::Skip;
        if (top.kind == Kind::Settings) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (kKeys[i].first == name) return claim(top, i, kKeys[i].second);
            }
        } else if (top.kind == Kind::RouteObject) {
            if (name == "left") return claim(top, 0, Slot::RouteLeft);
            if (name == "right") return claim(top, 1, Slot::RouteRight);
        }
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Kind : std::uint8_t { Settings, SettingsArray, RouteObject, RouteArray, Skipped };

    struct Frame {
        Kind kind;
        audio::Route* route = nullptr;
        std::uint32_t seen = 0;  // object: a bit per known key given; array: elements so far
        Slot pending = Slot::Skip;
    };

    // What the value that starts now fills; none at the top (only an object
    // or an array may stand there) and for an element past an array's end.
    std::optional<Slot> next_slot() {
        if (stack_.empty()) return std::nullopt;
        Frame& top = stack_.back();
        switch (top.kind) {
            case Kind::Settings:
            case Kind::RouteObject:
                return top.pending;
            case Kind::SettingsArray:
                if (top.seen == kFieldCount) return std::nullopt;
                return kKeys[top.seen++].second;
            case Kind::RouteArray:
                if (top.seen == 2) return std::nullopt;
                return top.seen++ == 0 ? Slot::RouteLeft : Slot::RouteRight;
            case Kind::Skipped:
                return Slot::Skip;
        }
        return std::nullopt;
    }

    static bool claim(Frame& top, std::size_t bit, Slot slot) {
        const std::uint32_t mask = 1u << bit;
        if (top.seen & mask) return false;  // a known key given twice
        top.seen |= mask;
        top.pending = slot;
        return true;
    }

    bool open(bool object) {
        if (!root_seen_) {
            root_seen_ = true;
            stack_.push_back({object ? Kind::Settings : Kind::SettingsArray});
            return true;
        }
        const auto slot = next_slot();
        if (slot == Slot::InRoute || slot == Slot::OutRoute) {
            stack_.push_back({object ? Kind::RouteObject : Kind::RouteArray,
                              slot == Slot::InRoute ? &out_.in_route : &out_.out_route});
            return true;
        }
        if (slot == Slot::Skip) {
            stack_.push_back({Kind::Skipped});
            return true;
        }
        return false;
    }

    bool close() {
        const Frame top = stack_.back();
        stack_.pop_back();
        // A route names both channels: both keys, or exactly two elements.
        if (top.kind == Kind::RouteObject) return top.seen == 0b11;
        if (top.kind == Kind::RouteArray) return top.seen == 2;
        return true;
    }

    template <class Field>
    static bool store_at_most(Field& field, std::uint64_t value) {
        if (value > std::numeric_limits<Field>::max()) return false;
        field = static_cast<Field>(value);
        return true;
    }

    audio::Route& route() { return *stack_.back().route; }

    Settings& out_;
    std::vector<Frame> stack_;
    bool root_seen_ = false;
};

// A JSON string: quotes, backslashes and control characters escaped, the rest
// as UTF-8; bytes that are not UTF-8 become U+FFFD, so the file stays readable.
std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoted(const std::optional<std::string>& text) { return text ? quoted(*text) : "null"; }

// Only finite numbers are written: an infinite sensitivity (only a file can
// bring one in) written as null would void the whole file. Beyond either end
// of the knob's range is that end; NaN is the middle, as the threshold
// mapping reads it.
float finite_sensitivity(float value) noexcept {
    if (std::isnan(value)) return 50.0f;
    if (std::isinf(value)) return value > 0 ? 100.0f : 0.0f;
    return value;
}

// The shortest digits that read back as the same float, laid out with a
// fraction even when whole (50.0), in plain notation from 1e-6 up to below
// 1e13 and in exponent notation (1e30, 1.5e-7) beyond.
std::string shortest_float(float value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    // "d.ddde±x": the digits without the point, and the power of ten of the first.
    const std::string_view text(buffer, end);
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // |value| = digits * 10^k

    std::string out = std::signbit(value) ? "-" : "";
    if (k >= 0 && kk <= 13) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

}  // namespace

std::optional<Settings> parse(std::string_view text) {
    // A byte-order mark is not JSON whitespace, though the SAX reader would skip it.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Settings settings;
    Reader reader(settings);
    if (!json::sax_parse(text, &reader, json::input_format_t::json, true)) return std::nullopt;
    return settings;
}

std::string written_form(const Settings& s) {
    return fmt::format(
        "{{\n"
        "  \"input\": {},\n"
        "  \"in_route\": {{\n"
        "    \"left\": {},\n"
        "    \"right\": {}\n"
        "  }},\n"
        "  \"output\": {},\n"
        "  \"out_route\": {{\n"
        "    \"left\": {},\n"
        "    \"right\": {}\n"
        "  }},\n"
        "  \"rate\": {},\n"
        "  \"sensitivity\": {},\n"
        "  \"protection\": {},\n"
        "  \"monitor\": {}\n"
        "}}",
        quoted(s.input), s.in_route.left, s.in_route.right, quoted(s.output), s.out_route.left, s.out_route.right,
        s.rate ? fmt::to_string(*s.rate) : "null", shortest_float(finite_sensitivity(s.sensitivity)),
        unsigned{s.protection}, unsigned{s.monitor});
}

}  // namespace lathe::app::settings
