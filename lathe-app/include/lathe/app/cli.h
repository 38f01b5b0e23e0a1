#pragma once
// The command line's pure half: which mode the arguments select, how their
// values read, and every line the text modes print, built from numbers.
// `main` does the input and output.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lathe/app/devices.h"

namespace lathe::app::cli {

enum class Mode : std::uint8_t { Help, List, Probe, Check, Window };

inline constexpr std::string_view help_line =
    R"(lathewell [--list | --probe "DEVICE" [SECONDS] | --check "INPUT" "OUTPUT" [SECONDS] [RATE]])";
inline constexpr std::string_view probe_usage = R"(usage: lathewell --probe "DEVICE" [SECONDS])";
inline constexpr std::string_view check_usage = R"(usage: lathewell --check "INPUT" "OUTPUT" [SECONDS] [RATE])";
inline constexpr std::string_view inputs_heading = "Inputs (* = system default)";
inline constexpr std::string_view outputs_heading = "Outputs";

inline constexpr float probe_default_seconds = 3.0f;
inline constexpr float check_default_seconds = 4.0f;
// The check's rate when neither RATE nor the input device names one.
inline constexpr std::uint32_t check_fallback_rate = 48000;

// The mode the first argument selects, compared exactly; anything else, or
// nothing, opens the window.
Mode select_mode(std::span<const std::string> args) noexcept;

// RATE: an optional "+" and decimal digits up to 4294967295; anything else
// counts as absent.
std::optional<std::uint32_t> parse_rate(std::string_view text) noexcept;

// SECONDS: a float in decimal notation (or inf, infinity, nan), read as the
// nearest 32-bit float; none when the text does not read.
std::optional<float> parse_float(std::string_view text) noexcept;
// How long `seconds` lets a diagnostic run, rounded to the nanosecond; none
// for a negative, non-finite or unsleepably long time.
std::optional<std::chrono::nanoseconds> run_time(float seconds) noexcept;
// The argument at `index` as a run time, or `fallback` when it is absent or
// cannot be slept.
float seconds_argument(std::span<const std::string> args, std::size_t index, float fallback) noexcept;

// A rate in kHz with one decimal: 44100 reads "44.1", 48000 "48.0".
std::string khz(std::uint32_t rate);
// A float in its shortest decimal form, never with an exponent: 3, 2.5.
std::string plain_float(float value);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// One row of the device list; `marked` puts the default marker on it.
std::string device_row(const audio::DeviceInfo& device, bool marked);
// One section of the list: the heading, then a row per device, each marked
// that carries the default's name.
void print_devices(std::ostream& out, std::string_view heading, std::span<const audio::DeviceInfo> devices,
                   const std::optional<std::string>& default_name);

// "{:.1} dBFS" for a positive peak, else `silent`.
std::string peak_text(float peak, std::string_view silent);

struct ProbeFigures {
    std::string device;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::string_view format;  // the format the device offers: "i16", "i32" or "f32"
    std::uint64_t callbacks = 0;
    std::uint64_t frames = 0;
    float seconds = 0.0f;
    float peak = 0.0f;
    std::optional<std::string> stream_error;
};
// The probe's report, with the hint for no callbacks or for exact zeros.
std::string probe_report(const ProbeFigures& figures);

struct CheckFigures {
    std::uint32_t in_rate = 0;
    std::uint16_t in_channels = 0;
    std::uint32_t out_rate = 0;
    std::uint16_t out_channels = 0;
    bool locked = false;
    std::uint64_t in_callbacks = 0;
    std::uint32_t max_in_block = 0;
    std::uint64_t out_callbacks = 0;
    std::uint64_t processed = 0;
    std::uint64_t regions = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overflows = 0;
    std::uint64_t resyncs = 0;
    float clock_trim_ppm = 0.0f;
    float in_peak = 0.0f;
    std::optional<std::string> error;
};
std::string check_line(const CheckFigures& figures);

}  // namespace lathe::app::cli
