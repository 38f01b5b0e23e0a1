#pragma once
// The application window's state, `App`: built once when the window opens,
// driven once per frame by `App::update`, which restarts the audio run when
// asked, draws the faceplate above the device strip and saves changed choices.
// The faceplate changes the four parameters through `AppControls`, straight
// into the shared record the audio callbacks read.
//
// What the window needs from outside (the device scan, the default devices,
// starting a run, the monotonic clock) comes through `AudioAccess` and a
// clock function, so that tests can drive frames with fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lathe/app/devices.h"
#include "lathe/app/session.h"
#include "lathe/app/settings.h"
#include "lathe/app/shared.h"
#include "lathe/editor/controls.h"
#include "lathe/editor/draw.h"
#include "lathe/editor/panel.h"
#include "lathe/editor/ui.h"
#include "lathe/expected.h"
#include "lathe/model.h"

namespace lathe::app {

// The strip below the faceplate, in points.
inline constexpr float kStripHeight = 112;

using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

// The audio side as the window uses it.
class AudioAccess {
public:
    virtual ~AudioAccess() = default;
    virtual audio::DeviceLists scan() = 0;
    virtual audio::DefaultNames default_names() = 0;
    virtual Expected<Session, std::string> start(const SessionConfig& config, const Model& model,
                                                 std::shared_ptr<Shared> shared) = 0;
};

// The audio side over a device layer; `layer` must outlive it.
std::unique_ptr<AudioAccess> layer_access(device::Layer& layer);

// The faceplate's parameters in the shared record: plain relaxed atomic loads
// and stores, which the input callback picks up at its next block. Made for
// one frame; owns nothing.
class AppControls final : public editor::Controls {
public:
    explicit AppControls(Shared& shared) noexcept : shared_(shared) {}

    float sensitivity() const override;
    void begin_sensitivity() const override {}  // no host to tell
    // Limited to 0..100; NaN stores 50, the value the threshold mapping reads it as.
    void set_sensitivity(float value) const override;
    void end_sensitivity() const override {}
    std::uint8_t protection() const override;  // 2 for anything above 1
    void set_protection(std::uint8_t level) const override;
    bool monitor() const override;  // true only for a stored 1
    void set_monitor(bool clicks_only) const override;
    bool bypass() const override;  // true for anything but 0
    void set_bypass(bool on) const override;

private:
    Shared& shared_;
};

// What the status line says: a headline, the longer text of its tooltip
// (none when empty) and the colour of its dot.
struct Status {
    std::string headline;
    std::string detail;
    ImU32 colour = 0;

    bool operator==(const Status&) const = default;
};

struct App {
    // The creation step's part after fonts and theme: the shared record from
    // the settings (protection above 1 as 2, monitor other than 1 as 0,
    // sensitivity as read), a first device scan, and `restart` set so that
    // the first frame starts the audio run.
    App(Model model, Settings settings, AudioAccess& audio, Now now);

    editor::Panel panel;
    Model model;
    std::vector<audio::DeviceInfo> inputs;
    std::vector<audio::DeviceInfo> outputs;
    Settings settings;  // the live choices
    Settings saved;     // as last written to the settings file
    std::optional<SessionConfig> last_config;  // the last start tried, whether or not it succeeded
    std::optional<std::string> start_error;    // why there is no run
    Clock::time_point started_at;
    Clock::time_point last_signal;
    std::uint64_t seen_callbacks = 0;
    Clock::time_point callbacks_changed_at;
    std::optional<Session> run;
    std::shared_ptr<Shared> shared;
    float meter_db = -120.0f;
    bool popup_was_open = false;
    bool restart = true;

    // One frame inside the window's full region of `ui`; returns how soon the
    // next frame is wanted: at once when the strip asked for a restart,
    // otherwise within 100 ms, so that meters and the status line move.
    Clock::duration update(editor::Ui& ui);

    // The device strip, as wide as the faceplate and kStripHeight high, with
    // its top-left corner at (x0, y0).
    void strip(editor::Ui& ui, float x0, float y0);

    // Replaces both device lists with a fresh scan.
    void rescan();

    // The status line now; follows the input callback count for stall detection.
    Status status();

private:
    void restart_run();
    // Starts a run with the listed devices, or says which one is missing.
    void start_run();
    void follow_meter();
    void copy_parameters_back();

    AudioAccess& audio_;
    Now now_;
};

}  // namespace lathe::app
