/*
 * Passes edits made on the faceplate to the host as begin, set and end calls, and owns the window
 * the faceplate is drawn in. The window's draw and close callbacks each build a short-lived
 * HostControls around open_edits_, the editor's own record of edits in progress. Both hold
 * panel_mutex_ while they use the panel.
 */
#include "lathe/x11/plugin_editor.h"

#include <algorithm>

#include "lathe/editor/faceplate.h"

namespace lathe::editor {

using plugin::ParamId;

// The flag per parameter makes a repeated begin do nothing until end() clears it, so the host gets
// matched pairs.
void HostControls::begin(ParamId param) const {
    bool& open = open_[static_cast<std::size_t>(param)];
    if (open) return;
    open = true;
    setter_.begin(param);
}

void HostControls::end(ParamId param) const {
    bool& open = open_[static_cast<std::size_t>(param)];
    if (!open) return;
    open = false;
    setter_.end(param);
}

void HostControls::edit(ParamId param, double normalised) const {
    // Inside an edit of the same parameter the value joins that edit.
    const bool own = !open_[static_cast<std::size_t>(param)];
    if (own) begin(param);
    setter_.set_normalised(param, normalised);
    if (own) end(param);
}

// Sends the value alone, unlike edit(), so the caller has to put begin and end around it.
void HostControls::set_sensitivity(float value) const {
    setter_.set_normalised(ParamId::Sensitivity,
                           double{value} / double{plugin::sensitivity_max_percent});
}

std::uint8_t HostControls::protection() const {
    const int index = params_.index(ParamId::Protection);
    return index == 1 || index == 2 ? static_cast<std::uint8_t>(index) : 0;
}

void HostControls::set_protection(std::uint8_t level) const {
    // Levels 0, 1 and 2 become 0, 0.5 and 1; a level of 3 gives 1.5 and is capped at 1.
    edit(ParamId::Protection, std::min(level / 2.0, 1.0));
}

plugin::EditorSize window_size_for(plugin::EditorSize stored) noexcept {
    const auto fits = [](std::uint32_t side) { return side >= min_editor_side && side <= max_editor_side; };
    // One side out of range discards both, so a stored size is never half kept.
    return fits(stored.width) && fits(stored.height) ? stored : plugin::EditorSize{};
}

PluginEditor::PluginEditor(std::shared_ptr<plugin::LatheParams> params, std::shared_ptr<plugin::UiStats> stats,
                           float base_threshold)
    : params_(std::move(params)), stats_(std::move(stats)), panel_(base_threshold) {}

bool PluginEditor::open(unsigned long parent, plugin::ParamSetter setter) {
    // The old window goes first, because its callbacks read setter_, which the next line replaces.
    close();
    setter_ = std::make_unique<plugin::ParamSetter>(setter);
    const plugin::EditorSize s = size();
    window_ = x11::EditorWindow::open(
        parent, {int(s.width), int(s.height)},
        [this](Ui& ui) {
            const std::lock_guard lock(panel_mutex_);
            const HostControls controls(*setter_, *params_, open_edits_);
            Faceplate::draw(ui, controls, *stats_, panel_, 0, 0, panel_.base_threshold);
        },
        [this](GlWindow& gl_window) {
            const std::lock_guard lock(panel_mutex_);
            const HostControls controls(*setter_, *params_, open_edits_);
            gl_window.close(panel_, controls);
        });
    return window_ != nullptr;
}

void PluginEditor::close() { window_.reset(); }

std::unique_ptr<PluginEditor> create(std::shared_ptr<plugin::LatheParams> params,
                                     std::shared_ptr<plugin::UiStats> stats, float base_threshold) {
    return std::make_unique<PluginEditor>(std::move(params), std::move(stats), base_threshold);
}

}  // namespace lathe::editor
