#pragma once
// Headless window frames for the application's state, frame and strip: a
// scripted audio side (device lists, defaults, start results, every start and
// stop logged), a clock the test moves by hand, and the faceplate's toolkit
// context with simulated pointer input, under a HOME of the test's own.
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "home_folder.h"
#include "lathe/app/app.h"
#include "lathe/app/theme.h"
#include "lathe/editor/window.h"

namespace lathe::app::test {

// The pointer fields written below are those of this toolkit version.
static_assert(IMGUI_VERSION_NUM == 18600);

inline const Model& model() {
    static const Model m = Model::embedded();
    return m;
}

inline audio::DeviceInfo device(std::string name, std::uint16_t channels = 2,
                                std::vector<std::uint32_t> rates = {44100, 48000}, std::uint32_t rate = 48000) {
    return {std::move(name), std::move(rates), rate, channels};
}

// A stream that logs when it stops, so tests see a run end.
class LoggedStream final : public device::Stream {
public:
    LoggedStream(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~LoggedStream() override { log_.push_back("stop " + name_); }
    Expected<void, device::DeviceError> play() override { return {}; }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

struct FakeAudio final : AudioAccess {
    audio::DeviceLists lists;
    audio::DefaultNames defaults;
    // Start results in order; when none is scripted a start succeeds.
    std::deque<std::optional<std::string>> failures;
    bool locked = false;
    std::uint32_t out_rate = 0;  // 0: the input rate
    // How long opening the devices takes, on the test's clock.
    Clock::duration start_takes{};
    Clock::time_point* clock = nullptr;
    std::vector<std::string> log;
    std::vector<SessionConfig> starts;
    int scans = 0;

    audio::DeviceLists scan() override {
        ++scans;
        return lists;
    }
    audio::DefaultNames default_names() override { return defaults; }
    Expected<Session, std::string> start(const SessionConfig& config, const Model&,
                                         std::shared_ptr<Shared> shared) override {
        shared->reset_run();
        if (clock) *clock += start_takes;
        starts.push_back(config);
        log.push_back("start " + config.input + " -> " + config.output);
        std::optional<std::string> failure;
        if (!failures.empty()) {
            failure = failures.front();
            failures.pop_front();
        }
        if (failure) return unexpected(*failure);
        Session session;
        session.input_stream = std::make_unique<LoggedStream>(log, config.input);
        session.in_rate = config.rate;
        session.out_rate = out_rate != 0 ? out_rate : config.rate;
        session.in_channels = 2;
        session.out_channels = 2;
        session.locked = locked;
        return session;
    }
};

struct ManualClock {
    Clock::time_point now{std::chrono::hours(1)};
    Now function() {
        return [this] { return now; };
    }
};

// An App in a headless window of 520 x 582 points.
struct Window {
    HomeFolder home;
    FakeAudio audio;
    ManualClock clock;
    editor::FaceplateContext imgui;
    std::unique_ptr<App> app;
    Clock::duration wait{};

    Window() {
        audio.clock = &clock.now;
        imgui.io().MousePos = {-1, -1};
        const editor::ContextScope scope(imgui.context());
        theme::apply(ImGui::GetStyle());
    }

    // Builds the App the way the window's creation step does, from the
    // settings file (if the test wrote one).
    App& open() {
        app = std::make_unique<App>(model(), settings::load(), audio, clock.function());
        return *app;
    }
    std::filesystem::path settings_file() const { return home.path() / ".config" / "Lathewell" / "app.json"; }
    void write_settings(const std::string& text) {
        std::filesystem::create_directories(settings_file().parent_path());
        write_file(settings_file(), text);
    }

    void frame() {
        imgui.frame({520, 582}, 1.0f / 60, [&](editor::Ui& ui) { wait = app->update(ui); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void move(ImVec2 to) {
        imgui.io().MousePos = to;
        frame();
    }
    void click(ImVec2 at) {
        move(at);
        imgui.io().MouseDown[0] = true;
        frame();
        imgui.io().MouseDown[0] = false;
        frame();
    }

    // Clicks a combo box open; its list takes its place and size a frame later.
    void open_list_of(ImVec2 button) {
        click(button);
        frame();
    }
    // The open combo list and the centre of its entry `i`, in window points.
    ImGuiWindow* open_list() const {
        const editor::ContextScope scope(imgui.context());
        ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
        return list != nullptr && list->Active ? list : nullptr;
    }
    ImVec2 entry(int i) const {
        const ImGuiWindow* list = open_list();
        const float row = theme::kMinWidgetHeight;
        return {list->DC.CursorStartPos.x + 20, list->DC.CursorStartPos.y + row * static_cast<float>(i) + 8};
    }
    bool tooltip_shown() const {
        const editor::ContextScope scope(imgui.context());
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    }
};

}  // namespace lathe::app::test
