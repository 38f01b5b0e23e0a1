/*
 * Drives one plug-in instance through its CLAP extensions so that a test loop can open its gui,
 * feed it descriptor and timer events, and read back the parameter edits it made. The constructor
 * creates and initialises the instance, and `open` embeds the gui. Handler calls may be followed
 * by a flush, which appends output events to `received_` until `take_edits` drains it.
 */
#include "clap_editor.h"

namespace lathe::hosts {
namespace {

constexpr char plugin_id[] = "com.lathewell.declicker";

}  // namespace

ClapLibrary& built_clap_library() {
    static ClapLibrary instance(LATHE_CLAP_PATH);
    return instance;
}

ClapEditor::ClapEditor(const clap::PluginFactory* factory)
    : plugin_(factory->create_plugin(factory, host_.host(), plugin_id)) {
    // When creation or init fails, `gui_` stays null and `open` returns false.
    if (plugin_ && plugin_->init(plugin_.get())) gui_ = extension<clap::PluginGui>(plugin_.get(), clap::ext_gui);
}

ClapEditor::~ClapEditor() { close(); }

bool ClapEditor::open(XWindowId parent) {
    if (gui_ == nullptr || !gui_->create(plugin_.get(), clap::window_api_x11, false)) return false;
    // Set as soon as create succeeds, so `close` also destroys a gui whose set_parent or show
    // failed.
    open_ = true;
    clap::Window window{};
    window.api = clap::window_api_x11;
    window.x11 = parent;
    return gui_->set_parent(plugin_.get(), &window) && gui_->show(plugin_.get());
}

void ClapEditor::close() {
    if (open_) gui_->destroy(plugin_.get());
    // Makes a repeated `close` harmless; the destructor calls it again.
    open_ = false;
}

std::vector<std::uint32_t> ClapEditor::timer_periods_ms() const {
    std::vector<std::uint32_t> periods;
    for (const TestHost::Timer& timer : host_.timers) periods.push_back(timer.period_ms);
    return periods;
}

void ClapEditor::on_fd(int fd) {
    extension<clap::PluginPosixFdSupport>(plugin_.get(), clap::ext_posix_fd_support)
        ->on_fd(plugin_.get(), fd, clap::posix_fd_read);
    if (flush_each_turn) flush();
}

void ClapEditor::on_timers() {
    const auto* timer_support = extension<clap::PluginTimerSupport>(plugin_.get(), clap::ext_timer_support);
    // Loops over a copy, since a handler may register or unregister timers and so change
    // `host_.timers`.
    for (const TestHost::Timer& timer : std::vector(host_.timers)) timer_support->on_timer(plugin_.get(), timer.id);
    if (flush_each_turn) flush();
}

void ClapEditor::flush() {
    static const EventList none;
    extension<clap::PluginParams>(plugin_.get(), clap::ext_params)
        ->flush(plugin_.get(), none.events(), received_.events());
}

std::vector<Edit> ClapEditor::take_edits() {
    // Collects what still waits in the plug-in before draining, which matters when
    // `flush_each_turn` is false.
    flush();
    std::vector<Edit> edits;
    for (const RecordingOutputEvents::Event& e : received_.received) {
        const char step = e.type == clap::event_param_gesture_begin ? 'b'
                          : e.type == clap::event_param_gesture_end ? 'e'
                                                                    : 'v';
        edits.push_back({step, e.param_id, step == 'v' ? e.value : 0.0});
    }
    received_.received.clear();
    return edits;
}

EditorHost clap_editor_host() {
    return {
        .name = "clap",
        .load_error = [] { return built_clap_library().entry() != nullptr ? std::string() : built_clap_library().error(); },
        .create = []() -> std::unique_ptr<EditorInstance> {
            return std::make_unique<ClapEditor>(built_clap_library().factory());
        },
    };
}

}  // namespace lathe::hosts
