#pragma once
// The choices the application remembers between runs, in one small JSON file,
// app.json in $HOME/.config/Lathewell: devices, channel pairs, input rate and
// the faceplate's sensitivity, protection and monitor (bypass is not kept).
//
// The file is a convenience. A missing, unreadable or invalid file gives the
// defaults (a file is never used in part), and a failed write is ignored
// without a message. The window reads it once when it opens and writes it at
// the end of every frame whose choices differ from those last written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lathe/app/devices.h"

namespace lathe::app {

struct Settings {
    std::optional<std::string> input;  // device names, compared byte for byte
    audio::Route in_route;
    std::optional<std::string> output;
    audio::Route out_route;
    std::optional<std::uint32_t> rate;  // requested input rate, Hz
    float sensitivity = 50.0f;          // 0 to 100 when set through the faceplate
    std::uint8_t protection = 2;        // 0 off, 1 standard, 2 extended; kept as read
    std::uint8_t monitor = 0;           // 1: the removed clicks only; kept as read

    // Field by field; sensitivities compare as floats, so a NaN always differs.
    bool operator==(const Settings&) const = default;
};

namespace settings {

// $HOME/.config/Lathewell/app.json; none when HOME is unset or empty, so that
// nothing lands relative to whatever folder the program was started in.
std::optional<std::filesystem::path> path();

// The reading rules: one JSON object (or an array of up to eight values in
// key order), surrounded by nothing but JSON whitespace; unknown keys skipped,
// a known key given twice, a wrong type or an out-of-range integer anywhere
// makes the whole text invalid (none).
std::optional<Settings> parse(std::string_view text);

// The written form: the eight keys in order, two-blank indents, routes as
// nested objects, no newline after the closing brace.
std::string written_form(const Settings& settings);

// The settings in the file, or the defaults. Without a place for the file it
// says once on standard error that choices will not be remembered.
Settings load();

// Writes `settings` to the file through a temporary file in the same folder
// renamed over it, so the old file stays whole when anything fails; creates
// the missing folders. Every failure is ignored.
void save(const Settings& settings);

}  // namespace settings
}  // namespace lathe::app
