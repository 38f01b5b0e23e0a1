/*
 * Adapts a VST3 view to the interface the main loop drives. While attached, the view registers
 * timers and descriptors with frame_; the loop reads them from there and its calls are passed back
 * to the registered handlers. Edits travel separately, through handler_, until take_edits drains
 * them.
 */
#include "vst3_editor.h"

namespace lathe::hosts {

Vst3Module& built_vst3_module() {
    static Vst3Module instance(LATHE_VST3_MODULE_PATH);
    return instance;
}

Vst3Editor::Vst3Editor(vst3::PluginFactory* factory) : plugin_(factory, &handler_) {}

// Closing here detaches the view while frame_ and plugin_, destroyed after this body, still exist.
Vst3Editor::~Vst3Editor() { close(); }

bool Vst3Editor::open(XWindowId parent) {
    if (!plugin_.valid()) return false;
    view_ = plugin_.e().create_view(plugin_.controller, vst3::view_type_editor);
    if (view_ == nullptr) return false;
    const vst3::PlugViewTable& v = *view_->table;
    // The frame must be set before attaching, because the view takes the host's run loop from it
    // and refuses to attach without one.
    if (v.set_frame(view_, frame_.frame()) == vst3::result_ok &&
        v.attached(view_, reinterpret_cast<void*>(parent), vst3::platform_x11_embed_window) == vst3::result_ok) {
        return true;
    }
    release(view_);
    view_ = nullptr;
    return false;
}

void Vst3Editor::close() {
    if (view_ == nullptr) return;
    view_->table->removed(view_);
    release(view_);
    view_ = nullptr;
}

std::vector<std::uint32_t> Vst3Editor::timer_periods_ms() const {
    std::vector<std::uint32_t> periods;
    for (const HostFrame::Timer& timer : frame_.timers) periods.push_back(static_cast<std::uint32_t>(timer.period_ms));
    return periods;
}

std::vector<int> Vst3Editor::fds() const {
    std::vector<int> fds;
    for (const auto& [handler, fd] : frame_.handlers) fds.push_back(fd);
    return fds;
}

void Vst3Editor::on_fd(int fd) {
    // Iterates over a copy, since a handler may unregister itself during the call and so change
    // frame_.handlers.
    for (const auto& [handler, handled] : std::vector(frame_.handlers)) {
        if (handled == fd) handler->table->on_fd_is_set(handler, fd);
    }
}

void Vst3Editor::on_timers() {
    for (const HostFrame::Timer& timer : std::vector(frame_.timers)) timer.handler->table->on_timer(timer.handler);
}

std::vector<Edit> Vst3Editor::take_edits() {
    std::vector<Edit> edits;
    // Begin and end steps carry no value, so theirs is set to 0.0.
    for (const RecordingHandler::Edit& e : handler_.edits) edits.push_back({e.step, e.id, e.step == 'v' ? e.value : 0.0});
    handler_.edits.clear();
    return edits;
}

EditorHost vst3_editor_host() {
    return {
        .name = "vst3",
        .load_error = [] { return built_vst3_module().loaded() ? std::string() : built_vst3_module().error(); },
        .create = []() -> std::unique_ptr<EditorInstance> {
            vst3::PluginFactory* factory = built_vst3_module().new_factory();
            auto editor = std::make_unique<Vst3Editor>(factory);
            release(factory);  // the instance keeps what it needs of the module
            return editor;
        },
    };
}

}  // namespace lathe::hosts
