/*
 * Converts parameters between plain values held in atomics, normalised numbers from 0 to 1, and
 * display text, branching on the parameter's kind. set_normalised rounds to a step or an index
 * before storing, so reading a value back can differ from what was set. The atomics use relaxed
 * ordering, so changes to separate parameters may be seen in any order. The editor size is kept
 * apart, packed into one atomic and saved as a small JSON record.
 */
#include "lathe/plugin/params.h"
#include "lathe/invariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lathe::plugin {
namespace {

using Json = nlohmann::json;

// Gives -1 for a parameter without a value list, which makes set_index ignore every value for it.
int max_index(ParamId param) noexcept { return static_cast<int>(enum_values(param).size()) - 1; }

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    // The form with two end iterators also compares lengths, so a prefix does not match. Only
    // ASCII letters are folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A decimal number: optional sign, digits, fraction and exponent, nothing else
// (no "inf" or "nan", no trailing letters).
std::optional<float> parse_decimal(std::string_view text) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // from_chars alone would accept inf and nan; asking for a digit or a dot first keeps them out.
    // It also refuses a second sign, as in +-5.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses leftover characters as well as numbers a float cannot hold, such as 1e99.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The plain sensitivity a normalised value stands for: the nearest 5 % step.
float sensitivity_from_normalised(double normalised) noexcept {
    const double percent = normalised * sensitivity_max_percent;
    // With a range of 100 and a step of 5, 0.52 is 52 percent or 10.4 steps, which rounds to 10
    // steps and gives 50.
    const double stepped = std::round(percent / sensitivity_step_percent) * sensitivity_step_percent;
    return static_cast<float>(std::clamp(stepped, double{sensitivity_min_percent},
                                         double{sensitivity_max_percent}));
}

int index_from_normalised(ParamId param, double normalised) noexcept {
    const int top = max_index(param);
    // With three values the top index is 2: 0.3 becomes 0.6 and rounds to index 1. Input outside 0
    // to 1 lands on the first or last index.
    return static_cast<int>(std::clamp(std::round(normalised * top), 0.0, double(top)));
}

// Exactly 0.5 counts as off.
bool bool_from_normalised(double normalised) noexcept { return normalised > 0.5; }

[[noreturn]] void wrong_param(const char* expected) noexcept {
    stop_program("lathe: not %s parameter", expected);
}

}  // namespace

std::optional<ParamId> param_by_host_id(std::uint32_t host_id) noexcept {
    for (const ParamInfo& p : param_map)
        if (p.host_id == host_id) return p.param;
    return std::nullopt;
}

std::optional<ParamId> param_by_id(std::string_view id) noexcept {
    for (const ParamInfo& p : param_map)
        if (p.id == id) return p.param;
    return std::nullopt;
}

// Two straight lines meet at the middle: sensitivity 0 gives 6, 50 gives the base and 100 gives 1,
// so a higher sensitivity means a lower threshold. With a base of 3.5, 25 gives 0.5 * -2.5 + 6 =
// 4.75 and 75 gives 0.5 * -2.5 + 3.5 = 2.25. Clamping the base strictly between 1 and 6 keeps both
// lines falling.
float threshold_for_sensitivity(float sensitivity, float base) noexcept {
    // The order of operations is fixed: readouts and the engine must agree
    // to the bit on the threshold a sensitivity gives.
    const float b = std::isfinite(base) ? std::clamp(base, 1.001f, 5.999f) : 3.5f;
    // A NaN or infinite sensitivity counts as the middle setting, which yields the base itself.
    const float s = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 100.0f) : 50.0f;
    if (s <= 50.0f) return ((s / 50.0f) * (b - 6.0f)) + 6.0f;
    return (((s + (-50.0f)) / 50.0f) * (1.0f - b)) + b;
}

std::span<const EnumValue> enum_values(ParamId param) noexcept {
    if (param == ParamId::Monitor) return monitor_values;
    if (param == ParamId::Protection) return protection_values;
    return {};
}

std::string sensitivity_text(float percent) { return fmt::format("{:.0f} %", percent); }

std::string value_to_text(ParamId param, double normalised) {
    switch (info(param).kind) {
    case ParamKind::Bool: return bool_from_normalised(normalised) ? "On" : "Off";
    // Goes through the same rounding as set_normalised, so the text shows the value that would be
    // stored.
    case ParamKind::Float: return sensitivity_text(sensitivity_from_normalised(normalised));
    case ParamKind::Enum: return std::string(enum_values(param)[index_from_normalised(param, normalised)].name);
    }
    wrong_param("a known");
}

std::optional<double> text_to_normalised(ParamId param, std::string_view text) {
    text = trim(text);
    switch (info(param).kind) {
    case ParamKind::Bool:
        // Any other text, even an empty one, means off; this kind does not report a failure.
        return (equals_ignoring_case(text, "on") || equals_ignoring_case(text, "true")) ? 1.0 : 0.0;
    case ParamKind::Float: {
        // Only the first word is read, so 40% and 40 % mean the same and text after the number is
        // ignored.
        std::string_view word = text.substr(0, std::find_if(text.begin(), text.end(), is_space) - text.begin());
        while (!word.empty() && word.back() == '%') word.remove_suffix(1);
        const std::optional<float> percent = parse_decimal(word);
        if (!percent) return std::nullopt;
        // The result is limited to the range but not rounded to a step; that happens when it is
        // passed to set_normalised.
        return std::clamp(double{*percent} / sensitivity_max_percent, 0.0, 1.0);
    }
    case ParamKind::Enum: {
        const auto values = enum_values(param);
        // Names must match exactly, including case. Index 1 of three values gives 0.5, which
        // index_from_normalised turns back into 1.
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].name == text) return double(i) / max_index(param);
        return std::nullopt;
    }
    }
    wrong_param("a known");
}

void LatheParams::set_sensitivity(float percent) noexcept {
    // NaN has to be caught here because clamp would hand it through; the old value stays. Other
    // input is clamped but not rounded to a step.
    if (std::isnan(percent)) return;
    sensitivity_.store(std::clamp(percent, sensitivity_min_percent, sensitivity_max_percent),
                       std::memory_order_relaxed);
}

std::atomic<int>& LatheParams::enum_cell(ParamId param) noexcept {
    if (param == ParamId::Monitor) return monitor_;
    if (param == ParamId::Protection) return protection_;
    wrong_param("an enumeration");
}

const std::atomic<int>& LatheParams::enum_cell(ParamId param) const noexcept {
    // The other overload only picks a member and writes nothing, so casting const away changes no
    // state.
    return const_cast<LatheParams*>(this)->enum_cell(param);
}

int LatheParams::index(ParamId param) const noexcept {
    return enum_cell(param).load(std::memory_order_relaxed);
}

void LatheParams::set_index(ParamId param, int value) noexcept {
    // An index out of range is ignored and the stored one kept; there is no clamping here.
    if (value < 0 || value > max_index(param)) return;
    enum_cell(param).store(value, std::memory_order_relaxed);
}

double LatheParams::normalised(ParamId param) const noexcept {
    switch (info(param).kind) {
    case ParamKind::Bool: return bypass() ? 1.0 : 0.0;
    case ParamKind::Float: return double{sensitivity()} / sensitivity_max_percent;
    case ParamKind::Enum: return double(index(param)) / max_index(param);
    }
    wrong_param("a known");
}

void LatheParams::set_normalised(ParamId param, double value) noexcept {
    // Refused before the switch, because converting a NaN to an integer index would be undefined
    // behaviour.
    if (std::isnan(value)) return;
    switch (info(param).kind) {
    case ParamKind::Bool: set_bypass(bool_from_normalised(value)); return;
    case ParamKind::Float: set_sensitivity(sensitivity_from_normalised(value)); return;
    case ParamKind::Enum: set_index(param, index_from_normalised(param, value)); return;
    }
}

EditorSize LatheParams::editor_size() const noexcept {
    const std::uint64_t packed = editor_size_.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

void LatheParams::set_editor_size(EditorSize size) noexcept {
    // Both sides share one atomic, width in the upper 32 bits, so a reader cannot get the width of
    // one size with the height of another. Widening before the shift keeps the width's bits from
    // being lost.
    editor_size_.store((std::uint64_t{size.width} << 32) | size.height, std::memory_order_relaxed);
}

std::map<std::string, std::string> LatheParams::serialize_fields() const {
    return {{std::string(editor_state_key), write_editor_size(editor_size())}};
}

void LatheParams::deserialize_fields(const std::map<std::string, std::string>& fields) {
    const auto entry = fields.find(std::string(editor_state_key));
    if (entry == fields.end()) return;
    // A missing or unreadable entry leaves the current size in place.
    if (const auto size = parse_editor_size(entry->second)) set_editor_size(*size);
}

std::string write_editor_size(EditorSize size) {
    // Doubled braces are fmt's escape for literal ones: 800 by 600 is written as
    // {"size":[800,600]}.
    return fmt::format(R"({{"size":[{},{}]}})", size.width, size.height);
}

namespace {

std::optional<std::uint32_t> as_u32(const Json& v) {
    // Negative numbers and fractions, even 800.0, are not of the unsigned kind and are refused,
    // not rounded.
    if (!v.is_number_unsigned()) return std::nullopt;
    const auto n = v.get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::optional<EditorSize> size_from_pair(const Json& pair) {
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    const auto w = as_u32(pair[0]);
    const auto h = as_u32(pair[1]);
    if (!w || !h) return std::nullopt;
    return EditorSize{*w, *h};
}

}  // namespace

std::optional<EditorSize> parse_editor_size(std::string_view text) {
    // A repeated "size" makes the record ambiguous; the parser would keep the
    // last one silently, so count the keys at the top level while parsing.
    int size_keys = 0;
    const auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The depth test leaves out a key of the same name in a nested object. Returning true
        // tells the parser to keep every element.
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "size") ++size_keys;
        return true;
    };
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const Json doc = Json::parse(text, count_keys, false);
    if (doc.is_discarded()) return std::nullopt;
    if (doc.is_array()) {
        // The array form wraps the pair once more: [[800,600]] is accepted, while a bare [800,600]
        // has two elements and is refused.
        if (doc.size() != 1) return std::nullopt;
        return size_from_pair(doc[0]);
    }
    // Exactly one key also guarantees that the lookup below finds it; at would throw on a missing
    // one.
    if (!doc.is_object() || size_keys != 1) return std::nullopt;
    return size_from_pair(doc.at("size"));
}

}  // namespace lathe::plugin
