// The plug-in state document, read by the processor as a host's state load
// does. Beyond the sanitizers: a load that fails changes nothing (values and
// the saved document stay as they were); one that succeeds leaves every
// normalised value finite and within 0..1; and the document then saved loads
// into a fresh instance to the same values and the same document.
#include <array>
#include <cmath>
#include <string>

#include "fuzz_target.h"
#include "json_mutator.h"
#include "lathe/plugin/lib.h"
#include "lathe/plugin/state.h"
#include "reference_run.h"

namespace lathe::fuzz {
namespace {

using plugin::EditorSize;
using plugin::LatheParams;
using plugin::Lathewell;
using plugin::ParamId;

struct Values {
    std::array<double, plugin::param_count> normalised;
    float sensitivity;
    EditorSize size;
    bool operator==(const Values&) const = default;
};

Values values_of(const LatheParams& params) {
    Values values{{}, params.sensitivity(), params.editor_size()};
    for (const plugin::ParamInfo& info : plugin::param_map) {
        values.normalised[static_cast<std::size_t>(info.param)] = params.normalised(info.param);
    }
    return values;
}

// Every value away from its default, so that a load shows what it touched.
void set_start_values(LatheParams& params) {
    params.set_bypass(true);
    params.set_sensitivity(35.0f);
    params.set_monitor(plugin::MonitorMode::ClicksOnly);
    params.set_protection(plugin::PercussionProtection::Off);
    params.set_editor_size({600, 400});
}

// The defaults, for the instance that reloads: a saved document must set
// every value, whatever the instance held before.
void set_default_values(LatheParams& params) {
    params.set_bypass(false);
    params.set_sensitivity(plugin::sensitivity_default_percent);
    params.set_monitor(plugin::MonitorMode::Declick);
    params.set_protection(plugin::PercussionProtection::Extended);
    params.set_editor_size({});
}

struct Instances {
    hosts::SilentHost host;
    Lathewell loaded{host};
    Lathewell reloaded{host};
};

Instances& instances() {
    static Instances all;
    return all;
}

}  // namespace

std::vector<std::string> seeds() {
    LatheParams params;
    std::vector<std::string> all{plugin::write_state(params)};
    set_start_values(params);
    all.push_back(plugin::write_state(params));
    params.set_sensitivity(52.25f);
    params.set_protection(plugin::PercussionProtection::Standard);
    all.push_back(plugin::write_state(params));
    return all;
}

std::vector<std::string> flags() { return {"-max_len=4096"}; }

std::string mutate(std::string input, std::size_t max_size, Random& random) {
    return mutate_json_or_bytes(std::move(input), max_size, random);
}

void check(std::string_view input) {
    Lathewell& loaded = instances().loaded;
    LatheParams& params = *loaded.params();
    set_start_values(params);
    const Values before = values_of(params);
    const std::string saved_before = loaded.save_state();

    if (!loaded.load_state(input)) {
        LATHE_FUZZ_REQUIRE(values_of(params) == before, "a failed load changes no value");
        LATHE_FUZZ_REQUIRE(loaded.save_state() == saved_before, "a failed load changes no saved byte");
        return;
    }
    const Values after = values_of(params);
    for (double n : after.normalised) {
        LATHE_FUZZ_REQUIRE(std::isfinite(n) && n >= 0.0 && n <= 1.0, "normalised values are finite and in 0..1");
    }
    const std::string saved = loaded.save_state();
    Lathewell& reloaded = instances().reloaded;
    set_default_values(*reloaded.params());
    LATHE_FUZZ_REQUIRE(reloaded.load_state(saved).has_value(), "a saved document loads");
    LATHE_FUZZ_REQUIRE(values_of(*reloaded.params()) == after, "a saved document reloads to the same values");
    LATHE_FUZZ_REQUIRE(reloaded.save_state() == saved, "a saved document reloads to the same document");
}

}  // namespace lathe::fuzz
