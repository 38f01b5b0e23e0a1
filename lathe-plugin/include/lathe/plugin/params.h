#pragma once
// The plug-in's four host-automated parameters and the persisted editor size.
// Values live in atomics: the host and the editor write them on the main
// thread, the audio thread reads them once per block.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lathe::plugin {

// Percussion protection level; the index is the engine's protection level.
enum class PercussionProtection : std::uint8_t { Off = 0, Standard = 1, Extended = 2 };

enum class MonitorMode : std::uint8_t { Declick = 0, ClicksOnly = 1 };

// The parameters in the order hosts list them.
enum class ParamId : std::uint8_t { Bypass = 0, Sensitivity = 1, Monitor = 2, Protection = 3 };
inline constexpr std::size_t param_count = 4;

enum class ParamKind : std::uint8_t { Bool, Float, Enum };

// One value of an enumeration parameter: what hosts show and what the state stores.
struct EnumValue {
    std::string_view name;
    std::string_view id;
};

inline constexpr std::array<EnumValue, 2> monitor_values{{
    {"Declick", "declick"},
    {"Clicks only", "clicks"},
}};
inline constexpr std::array<EnumValue, 3> protection_values{{
    {"Off (32 ms)", "off"},
    {"Standard (~1 s)", "standard"},
    {"Extended (~2 s)", "extended"},
}};

inline constexpr float sensitivity_min_percent = 0.0f;
inline constexpr float sensitivity_max_percent = 100.0f;
inline constexpr float sensitivity_step_percent = 5.0f;
inline constexpr float sensitivity_default_percent = 50.0f;

// The 31-bit hash hosts use as a parameter's number.
constexpr std::uint32_t host_id_of(std::string_view id) noexcept {
    std::uint32_t h = 0;
    for (char c : id) h = h * 31u + static_cast<unsigned char>(c);
    return h & 0x7fffffffu;
}

struct ParamInfo {
    ParamId param;
    std::string_view id;
    std::string_view name;
    ParamKind kind;
    std::uint32_t host_id;
    // Steps a host sees: 0 for the continuous sensitivity.
    std::uint32_t step_count;
    // Default as a normalised value 0..1.
    double default_normalised;
    bool is_bypass;
};

// The parameter list in host order; every group path is empty.
inline constexpr std::array<ParamInfo, param_count> param_map{{
    {ParamId::Bypass, "bypass", "Bypass", ParamKind::Bool, host_id_of("bypass"), 1, 0.0, true},
    {ParamId::Sensitivity, "sensitivity", "Sensitivity", ParamKind::Float, host_id_of("sensitivity"), 0,
     0.5, false},
    {ParamId::Monitor, "monitor", "Monitor", ParamKind::Enum, host_id_of("monitor"), 1, 0.0, false},
    {ParamId::Protection, "protection", "Percussion protection", ParamKind::Enum,
     host_id_of("protection"), 2, 1.0, false},
}};

constexpr const ParamInfo& info(ParamId param) noexcept {
    return param_map[static_cast<std::size_t>(param)];
}
std::optional<ParamId> param_by_host_id(std::uint32_t host_id) noexcept;
std::optional<ParamId> param_by_id(std::string_view id) noexcept;
// The values of an enumeration parameter, in index order (none for the others).
std::span<const EnumValue> enum_values(ParamId param) noexcept;

// Text shown for a normalised value, and the normalised value a typed text
// stands for (none when the text is rejected).
std::string value_to_text(ParamId param, double normalised);
std::optional<double> text_to_normalised(ParamId param, std::string_view text);
std::string sensitivity_text(float percent);

// Detector threshold for a sensitivity in percent: 6 at 0, the model's base
// threshold at 50 (kept within 1.001..5.999, 3.5 if not finite), 1 at 100,
// linear in between. A non-finite sensitivity counts as 50.
float threshold_for_sensitivity(float sensitivity, float base) noexcept;

// Width and height of the editor window in points.
struct EditorSize {
    std::uint32_t width = 520;
    std::uint32_t height = 470;
    bool operator==(const EditorSize&) const = default;
};

// The key under which the editor size is persisted.
inline constexpr std::string_view editor_state_key = "editor-state-b";

class LatheParams {
public:
    LatheParams() = default;

    bool bypass() const noexcept { return bypass_.load(std::memory_order_relaxed); }
    float sensitivity() const noexcept { return sensitivity_.load(std::memory_order_relaxed); }
    MonitorMode monitor() const noexcept { return static_cast<MonitorMode>(index(ParamId::Monitor)); }
    PercussionProtection protection() const noexcept {
        return static_cast<PercussionProtection>(index(ParamId::Protection));
    }

    // Plain values. A sensitivity is kept within 0..100 but not rounded to
    // its step (a restored 52 stays 52); an out-of-range index is ignored.
    void set_bypass(bool on) noexcept { bypass_.store(on, std::memory_order_relaxed); }
    void set_sensitivity(float percent) noexcept;
    void set_monitor(MonitorMode mode) noexcept { set_index(ParamId::Monitor, static_cast<int>(mode)); }
    void set_protection(PercussionProtection level) noexcept {
        set_index(ParamId::Protection, static_cast<int>(level));
    }
    // Index of an enumeration parameter's value.
    int index(ParamId param) const noexcept;
    void set_index(ParamId param, int value) noexcept;

    // Host-facing values, always within 0..1. Setting the sensitivity rounds
    // it to its 5 % step; a NaN is ignored.
    double normalised(ParamId param) const noexcept;
    void set_normalised(ParamId param, double value) noexcept;

    EditorSize editor_size() const noexcept;
    void set_editor_size(EditorSize size) noexcept;

    // The persisted non-parameter fields: "editor-state-b" -> {"size":[w,h]}.
    std::map<std::string, std::string> serialize_fields() const;
    void deserialize_fields(const std::map<std::string, std::string>& fields);

private:
    std::atomic<int>& enum_cell(ParamId param) noexcept;
    const std::atomic<int>& enum_cell(ParamId param) const noexcept;

    std::atomic<bool> bypass_{false};
    std::atomic<float> sensitivity_{sensitivity_default_percent};
    std::atomic<int> monitor_{static_cast<int>(MonitorMode::Declick)};
    std::atomic<int> protection_{static_cast<int>(PercussionProtection::Extended)};
    // Width in the high half, height in the low half, so the pair changes at once.
    std::atomic<std::uint64_t> editor_size_{(std::uint64_t{520} << 32) | 470};
};

// Reads the editor size record: {"size":[w,h]} or [[w,h]].
std::optional<EditorSize> parse_editor_size(std::string_view json);
std::string write_editor_size(EditorSize size);

}  // namespace lathe::plugin
