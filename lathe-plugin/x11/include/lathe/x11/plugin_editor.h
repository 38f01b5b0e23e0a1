#pragma once
// The plug-in's editor: the faceplate of one plug-in instance, shown in a
// window inside the host's window while the host keeps it open. The `Panel`
// lives as long as the editor (so the meter history and the page shown
// outlive closing the window); each opening gets a new window with its own
// OpenGL and Dear ImGui contexts.
//
// Everything here runs on the host's main thread.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lathe/editor/controls.h"
#include "lathe/editor/panel.h"
#include "lathe/plugin/host.h"
#include "lathe/plugin/params.h"
#include "lathe/plugin/ui_stats.h"
#include "lathe/x11/editor_window.h"

namespace lathe::editor {

// Which parameters have an edit open with the host, so that no begin comes
// twice and no end comes alone.
using OpenEdits = std::array<bool, plugin::param_count>;

// The faceplate's `Controls` in the plug-in: every change is an edit the host
// hears of (begin, value, end) through the parameter setter.
class HostControls final : public Controls {
public:
    HostControls(const plugin::ParamSetter& setter, const plugin::LatheParams& params, OpenEdits& open) noexcept
        : setter_(setter), params_(params), open_(open) {}

    float sensitivity() const override { return params_.sensitivity(); }
    void begin_sensitivity() const override { begin(plugin::ParamId::Sensitivity); }
    void set_sensitivity(float value) const override;
    void end_sensitivity() const override { end(plugin::ParamId::Sensitivity); }
    std::uint8_t protection() const override;
    void set_protection(std::uint8_t level) const override;
    bool monitor() const override { return params_.monitor() == plugin::MonitorMode::ClicksOnly; }
    void set_monitor(bool clicks_only) const override { edit(plugin::ParamId::Monitor, clicks_only ? 1.0 : 0.0); }
    bool bypass() const override { return params_.bypass(); }
    void set_bypass(bool on) const override { edit(plugin::ParamId::Bypass, on ? 1.0 : 0.0); }

private:
    void begin(plugin::ParamId param) const;
    void end(plugin::ParamId param) const;
    // One whole edit of one value.
    void edit(plugin::ParamId param, double normalised) const;

    const plugin::ParamSetter& setter_;
    const plugin::LatheParams& params_;
    OpenEdits& open_;
};

// A restored editor size outside this range per side opens at the default
// size; the stored size stays as it was.
inline constexpr std::uint32_t min_editor_side = 100;
inline constexpr std::uint32_t max_editor_side = 4096;
plugin::EditorSize window_size_for(plugin::EditorSize stored) noexcept;

class PluginEditor {
public:
    PluginEditor(std::shared_ptr<plugin::LatheParams> params, std::shared_ptr<plugin::UiStats> stats,
                 float base_threshold);
    PluginEditor(const PluginEditor&) = delete;
    PluginEditor& operator=(const PluginEditor&) = delete;

    // The size the window opens at.
    plugin::EditorSize size() const noexcept { return window_size_for(params_->editor_size()); }
    // Opens the window inside the host's window `parent`; false when it
    // cannot be made. Changes go to the host through `setter`.
    bool open(unsigned long parent, plugin::ParamSetter setter);
    void close();
    bool is_open() const noexcept { return window_ != nullptr; }
    x11::EditorWindow* window() noexcept { return window_.get(); }

private:
    std::shared_ptr<plugin::LatheParams> params_;
    std::shared_ptr<plugin::UiStats> stats_;
    // Taken around each frame, so the frame has the panel to itself.
    std::mutex panel_mutex_;
    Panel panel_;
    OpenEdits open_edits_{};
    std::unique_ptr<plugin::ParamSetter> setter_;
    std::unique_ptr<x11::EditorWindow> window_;
};

// The editor of one plug-in instance; `base_threshold` is the model's, as stored.
std::unique_ptr<PluginEditor> create(std::shared_ptr<plugin::LatheParams> params,
                                     std::shared_ptr<plugin::UiStats> stats, float base_threshold);

}  // namespace lathe::editor
