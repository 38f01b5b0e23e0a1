/*
 * Turns command-line text into a mode, rates and run times, and turns device lists and
 * measurements into text. Parsers give an empty optional for text they refuse, and
 * seconds_argument replaces that with the caller's fallback. Syntax is checked by hand before
 * strtof runs, so forms that strtof alone would take, such as hex or leading spaces, are refused.
 * The formatting functions return strings; print_devices writes its rows to a stream.
 */
#include "lathe/app/cli.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

#include <fmt/format.h>

namespace lathe::app::cli {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The second text must already be lower case, because only the first is folded. Folding covers A
// to Z alone and so depends on no locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Digits, an optional fraction and an optional exponent, with at least one
// digit before the exponent.
bool decimal_syntax(std::string_view text) noexcept {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // Refuses "", "." and "e5", while ".5" and "5." pass with one digit each.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // An exponent mark needs a digit after it: "1e" and "1e+" are refused, "1e+5" passes.
        if (i == exponent_start) return false;
    }
    return i == text.size();
}

// Characters of a UTF-8 text: every byte that does not continue a character.
std::size_t character_count(std::string_view text) noexcept {
    std::size_t count = 0;
    // The top two bits of a continuation byte are 10. "é" is the bytes c3 a9, of which only c3
    // counts, giving 1.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

}  // namespace

std::string khz(std::uint32_t rate) { return fmt::format("{:.1f}", rate / 1000.0); }

// Only the first argument is looked at; an unknown one opens the window, just as no argument does.
Mode select_mode(std::span<const std::string> args) noexcept {
    if (args.empty()) return Mode::Window;
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") return Mode::Help;
    if (first == "--list") return Mode::List;
    if (first == "--probe") return Mode::Probe;
    if (first == "--check") return Mode::Check;
    return Mode::Window;
}

std::optional<std::uint32_t> parse_rate(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap. "4294967296" is refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<float> parse_float(std::string_view text) noexcept {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // These words pass so that infinity and NaN can be parsed as floats; run_time refuses them as
    // durations.
    const bool special = equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
                         equals_ignoring_case(body, "nan");
    if (!special && !decimal_syntax(body)) return std::nullopt;
    // strtof rounds to the nearest float and gives infinity or zero beyond
    // the range; the C locale of a program that never sets one reads "."
    const std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

std::optional<std::chrono::nanoseconds> run_time(float seconds) noexcept {
    // The negated comparison refuses NaN along with the negatives, because NaN >= 0 is false.
    // Infinity falls to the second test.
    if (!(seconds >= 0.0f) || !std::isfinite(seconds)) return std::nullopt;
    const double nanoseconds = std::round(double(seconds) * 1e9);
    // The bound is 2^63, the first double too large for a signed 64-bit count, and casting it
    // would be undefined. 1e10 seconds gives 1e19 and is refused.
    if (nanoseconds >= 9223372036854775808.0) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

float seconds_argument(std::span<const std::string> args, std::size_t index, float fallback) noexcept {
    if (index >= args.size()) return fallback;
    const std::optional<float> seconds = parse_float(args[index]);
    return seconds && run_time(*seconds) ? *seconds : fallback;
}

// Writes the shortest digits that read back as the same float, without an exponent, so 5.0f gives
// "5". Even the smallest floats need fewer than 50 characters this way, so the buffer holds every
// finite value.
std::string plain_float(float value) {
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        // Other control bytes become their hex code in braces, so 0x1b ends in {1b}. Bytes from
        // 0x80 up pass unchanged, which keeps UTF-8 names readable.
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string device_row(const audio::DeviceInfo& device, bool marked) {
    std::string rates;
    for (const std::uint32_t rate : device.rates) {
        if (!rates.empty()) rates += " / ";
        rates += khz(rate);
    }
    const std::size_t length = character_count(device.name);
    // Comparing first keeps the unsigned subtraction from wrapping. A name of 28 or more
    // characters gets no padding and is not cut.
    const std::string padding(length < 28 ? 28 - length : 0, ' ');
    return fmt::format(" {} {}{} {:>2} ch   {} kHz (now {})", marked ? "*" : " ", device.name, padding,
                       device.channels, rates, khz(device.rate));
}

void print_devices(std::ostream& out, std::string_view heading, std::span<const audio::DeviceInfo> devices,
                   const std::optional<std::string>& default_name) {
    out << heading << '\n';
    for (const audio::DeviceInfo& device : devices) {
        // The default is matched by name, so two devices with the same name would both be marked.
        out << device_row(device, default_name && *default_name == device.name) << '\n';
    }
}

// A peak of 1.0 reads 0.0 dBFS and 0.5 reads -6.0 dBFS. Zero has no finite logarithm, so it gets
// the caller's wording for silence, as does NaN.
std::string peak_text(float peak, std::string_view silent) {
    if (peak > 0.0f) return fmt::format("{:.1f} dBFS", 20.0f * std::log10(peak));
    return std::string(silent);
}

std::string probe_report(const ProbeFigures& f) {
    std::string report = fmt::format("{}: {} ch @ {} Hz ({}); {} callbacks, {} frames in {} s; peak {}", f.device,
                                     f.channels, f.rate, f.format, f.callbacks, f.frames, plain_float(f.seconds),
                                     peak_text(f.peak, "digital silence"));
    if (f.stream_error) report += "; stream error: " + *f.stream_error;
    // Tested before the peak, because a peak of zero says nothing about the signal when no
    // callback ran.
    if (f.callbacks == 0) {
        report +=
            "\n  -> no audio callbacks at all: the device is busy (another app holds it) or access to audio input "
            "is blocked (System Settings > Privacy & Security > Microphone).";
    } else if (f.peak == 0.0f) {
        report +=
            "\n  -> callbacks arrive but carry exact zeros: microphone access is probably denied for the app that "
            "launched this (Terminal), or nothing is plugged in.";
    }
    return report;
}

std::string check_line(const CheckFigures& f) {
    return fmt::format(
        "in {} Hz {} ch, out {} Hz {} ch, {}; input callbacks {} (max block {}), output callbacks {}; processed {} "
        "frames, {} clicks repaired; underruns {}, overflows {}, resyncs {}; clock trim {:+.1f} ppm; input peak {}{}",
        f.in_rate, f.in_channels, f.out_rate, f.out_channels, f.locked ? "locked (bit-exact)" : "rate-matched",
        f.in_callbacks, f.max_in_block, f.out_callbacks, f.processed, f.regions, f.underruns, f.overflows, f.resyncs,
        f.clock_trim_ppm, peak_text(f.in_peak, "silence"), f.error ? "; ERROR " + *f.error : std::string());
}

}  // namespace lathe::app::cli
