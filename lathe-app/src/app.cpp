// The window's state and its frame: restart the audio run when asked, follow
// the input level, draw the faceplate above the strip, copy the parameters
// back into the choices and save them when they changed.
#include "lathe/app/app.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "lathe/editor/faceplate.h"

namespace lathe::app {
namespace {

using namespace std::chrono_literals;

// At least ten frames a second keep the meters and the status line moving.
constexpr Clock::duration kFrameInterval = 100ms;
// The level meter falls by this much per frame and bottoms out at silence.
constexpr float kMeterFallDb = 1.5f;
constexpr float kSilenceDb = -120.0f;

constexpr std::uint8_t protection_level(std::uint8_t stored) noexcept { return std::min<std::uint8_t>(stored, 2); }
constexpr std::uint8_t monitor_mode(std::uint8_t stored) noexcept { return stored == 1 ? 1 : 0; }

// A channel pair the device has stays; otherwise its first pair, or the mono
// route on its only channel.
audio::Route fitted(audio::Route route, std::uint16_t channels) noexcept {
    if (route.fits(channels)) return route;
    return channels >= 2 ? audio::Route{0, 1} : audio::Route{0, 0};
}

// An unset choice becomes the system's default device, or the first listed.
void fill_in(std::optional<std::string>& choice, const std::optional<std::string>& system_default,
             const std::vector<audio::DeviceInfo>& devices) {
    if (choice) return;
    if (system_default) {
        choice = system_default;
    } else if (!devices.empty()) {
        choice = devices.front().name;
    }
}

class LayerAccess final : public AudioAccess {
public:
    explicit LayerAccess(device::Layer& layer) : layer_(layer) {}
    audio::DeviceLists scan() override { return audio::scan(layer_); }
    audio::DefaultNames default_names() override { return audio::default_names(layer_); }
    Expected<Session, std::string> start(const SessionConfig& config, const Model& model,
                                         std::shared_ptr<Shared> shared) override {
        return audio::start(layer_, config, model, std::move(shared));
    }

private:
    device::Layer& layer_;
};

}  // namespace

std::unique_ptr<AudioAccess> layer_access(device::Layer& layer) { return std::make_unique<LayerAccess>(layer); }

App::App(Model model_, Settings settings_, AudioAccess& audio, Now now)
    : panel(model_.post.threshold),
      model(std::move(model_)),
      settings(std::move(settings_)),
      saved(settings),
      shared(std::make_shared<Shared>(protection_level(settings.protection), monitor_mode(settings.monitor),
                                      settings.sensitivity)),
      audio_(audio),
      now_(std::move(now)) {
    rescan();
    started_at = last_signal = callbacks_changed_at = now_();
}

void App::rescan() {
    audio::DeviceLists lists = audio_.scan();
    inputs = std::move(lists.inputs);
    outputs = std::move(lists.outputs);
}

void App::restart_run() {
    restart = false;
    run.reset();  // its streams stop before anything opens again

    const audio::DefaultNames defaults = audio_.default_names();
    fill_in(settings.input, defaults.input, inputs);
    fill_in(settings.output, defaults.output, outputs);
    start_run();
    // The status line judges a run from the moment it runs: devices that took
    // seconds to open have not been silent or stalled for those seconds.
    started_at = last_signal = callbacks_changed_at = now_();
    seen_callbacks = 0;
}

void App::start_run() {
    const audio::DeviceInfo* input = audio::listed(inputs, settings.input);
    const audio::DeviceInfo* output = audio::listed(outputs, settings.output);
    if (input && output) {
        settings.in_route = fitted(settings.in_route, input->channels);
        settings.out_route = fitted(settings.out_route, output->channels);
        const bool rate_offered = settings.rate && input->offers_rate(*settings.rate);
        last_config = SessionConfig{input->name, output->name, settings.in_route, settings.out_route,
                                    rate_offered ? *settings.rate : input->rate};
        auto started = audio_.start(*last_config, model, shared);
        if (started) {
            run = std::move(started.value());
            start_error.reset();
        } else {
            start_error = std::move(started.error());
        }
        return;
    }
    last_config.reset();
    if (!settings.input) {
        start_error = "NO INPUT DEVICE FOUND";
    } else if (!input) {
        start_error = *settings.input + " IS NOT CONNECTED";
    } else if (!settings.output) {
        start_error = "NO OUTPUT DEVICE FOUND";
    } else {
        start_error = *settings.output + " IS NOT CONNECTED";
    }
}

void App::follow_meter() {
    // One exchange, so that no peak the input callback raises in between is lost.
    const float peak = shared->take_in_peak();
    float level = kSilenceDb;
    if (peak > 0) {
        last_signal = now_();
        level = 20 * std::log10(peak);
    }
    const float fallen = meter_db - kMeterFallDb;
    meter_db = std::isnan(fallen) ? level : std::max(level, fallen);
}

void App::copy_parameters_back() {
    settings.sensitivity = shared->sensitivity.load(std::memory_order_relaxed);
    settings.protection = protection_level(shared->protection.load(std::memory_order_relaxed));
    settings.monitor = monitor_mode(shared->monitor.load(std::memory_order_relaxed));
}

Clock::duration App::update(editor::Ui& ui) {
    const editor::ContextScope scope(ui.context);
    if (restart) restart_run();
    follow_meter();

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("faceplate", {editor::kFaceplateWidth, editor::kFaceplateHeight}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    const ImVec2 faceplate = ImGui::GetCursorScreenPos();
    editor::Faceplate::draw(ui, AppControls(*shared), *shared->stats, panel, faceplate.x, faceplate.y, panel.base_threshold);
    ImGui::EndChild();
    strip(ui, origin.x, origin.y + editor::kFaceplateHeight);

    copy_parameters_back();
    if (settings != saved) {
        settings::save(settings);
        saved = settings;  // also when there is no place or the write failed: no retry every frame
    }
    return restart ? Clock::duration::zero() : kFrameInterval;
}

}  // namespace lathe::app
