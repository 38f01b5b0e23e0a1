// The application's settings file, read as the window reads it when it opens.
// Beyond the sanitizers: a file that reads is written back in a form that
// reads to the same choices (an infinite sensitivity as the end of the knob's
// range it lies beyond) and is written again byte for byte the same.
#include <cmath>
#include <string>

#include "fuzz_target.h"
#include "json_mutator.h"
#include "lathe/app/settings.h"

namespace lathe::fuzz {
namespace {

using app::Settings;

// What a written file holds for a sensitivity: only finite numbers.
float as_written(float sensitivity) {
    if (std::isinf(sensitivity)) return sensitivity > 0 ? 100.0f : 0.0f;
    return sensitivity;
}

}  // namespace

std::vector<std::string> seeds() {
    Settings chosen;
    chosen.input = "Scarlett 2i2 USB";
    chosen.in_route = {2, 3};
    chosen.output = "Platine \"ß\" \\ é";
    chosen.out_route = {1, 1};
    chosen.rate = 96000;
    chosen.sensitivity = 61.5f;
    chosen.protection = 1;
    chosen.monitor = 1;
    return {app::settings::written_form({}), app::settings::written_form(chosen),
            R"(["In", [0, 1], null, {"right": 1, "left": 0}, 44100, 1e39, 7, 5])",
            R"({"rate": null, "input": "Deck", "extra": [{"a": [1, true, null]}], "sensitivity": 30})"};
}

std::vector<std::string> flags() { return {"-max_len=4096"}; }

std::string mutate(std::string input, std::size_t max_size, Random& random) {
    return mutate_json_or_bytes(std::move(input), max_size, random);
}

void check(std::string_view input) {
    const auto read = app::settings::parse(input);
    if (!read) return;
    const std::string written = app::settings::written_form(*read);
    const auto reread = app::settings::parse(written);
    LATHE_FUZZ_REQUIRE(reread.has_value(), "a file written from read choices reads");
    Settings expected = *read;
    expected.sensitivity = as_written(read->sensitivity);
    LATHE_FUZZ_REQUIRE(*reread == expected, "written choices read back the same");
    LATHE_FUZZ_REQUIRE(app::settings::written_form(*reread) == written, "written choices are written the same");
}

}  // namespace lathe::fuzz
