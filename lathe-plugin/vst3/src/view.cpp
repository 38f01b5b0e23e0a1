/*
 * Shows the plug-in's editor to a VST3 host as a view of fixed size, embedded in an X11 window.
 * The host sets a frame first, then attaches the view; attaching gets the run loop from that
 * frame, opens the owner's editor and registers for timer and descriptor callbacks, which drive
 * the window from then on. Removing undoes this in turn. The editor belongs to the owner, so it
 * and its state outlast any one view.
 */
#include "lathe/vst3/view.h"

#include <cstring>
#include <exception>

#include "lathe/vst3/interface_slot.h"

namespace lathe::vst3 {
namespace {

// About 30 frames a second, far more often than the at most 250 ms between
// frames that the faceplate needs.
constexpr std::uint64_t frame_period_ms = 30;

class View {
public:
    explicit View(ViewOwner& owner) noexcept;
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    PlugView* pointer() noexcept { return reinterpret_cast<PlugView*>(&view_); }

    TResult query_interface(const char* iid, void** obj) noexcept;
    std::uint32_t add_ref() noexcept { return refs_.add(); }
    std::uint32_t release() noexcept { return refs_.release(this); }

    // Also the check that attached makes, so what is refused here cannot be attached.
    TResult is_platform_type_supported(const char* type) noexcept {
        return type != nullptr && std::strcmp(type, platform_x11_embed_window) == 0 ? result_ok : result_false;
    }
    TResult attached(void* parent, const char* type) noexcept;
    TResult removed() noexcept;
    TResult on_wheel(float) noexcept { return result_false; }
    TResult on_key_down(Char16, std::int16_t, std::int16_t) noexcept { return result_false; }
    TResult on_key_up(Char16, std::int16_t, std::int16_t) noexcept { return result_false; }
    TResult get_size(ViewRect* size) noexcept;
    TResult on_size(ViewRect* size) noexcept;
    TResult on_focus(TBool) noexcept { return result_ok; }
    // No reference is taken. The frame is used only in attached, so it must be set before that
    // call and still be alive during it.
    TResult set_frame(PlugFrame* frame) noexcept {
        frame_ = frame;
        return result_ok;
    }
    TResult can_resize() noexcept { return result_false; }
    // Whatever the host proposes is overwritten with the one size there is, placed at 0, 0.
    TResult check_size_constraint(ViewRect* rect) noexcept { return get_size(rect); }

    void on_timer() noexcept;
    void on_fd_is_set(int fd) noexcept;

private:
    ViewRect fixed_rect() const noexcept;

    // Each slot pairs a function table with this object, so the host can hold three different
    // interface pointers that lead to one View. All three tables count references in refs_, so a
    // timer or event handler the host still holds keeps the whole view alive.
    Slot<View> view_;
    Slot<View> timer_;
    Slot<View> events_;
    References refs_;
    ViewOwner& owner_;
    PlugFrame* frame_ = nullptr;
    // Set only while attached, and so also the mark of being attached. It holds the reference that
    // the frame's query_interface gave.
    RunLoop* run_loop_ = nullptr;
};

constexpr PlugViewTable view_table{
    .unknown = unknown_table_of<View>,
    .is_platform_type_supported = Thunk<&View::is_platform_type_supported>::call,
    .attached = Thunk<&View::attached>::call,
    .removed = Thunk<&View::removed>::call,
    .on_wheel = Thunk<&View::on_wheel>::call,
    .on_key_down = Thunk<&View::on_key_down>::call,
    .on_key_up = Thunk<&View::on_key_up>::call,
    .get_size = Thunk<&View::get_size>::call,
    .on_size = Thunk<&View::on_size>::call,
    .on_focus = Thunk<&View::on_focus>::call,
    .set_frame = Thunk<&View::set_frame>::call,
    .can_resize = Thunk<&View::can_resize>::call,
    .check_size_constraint = Thunk<&View::check_size_constraint>::call,
};

constexpr TimerHandlerTable timer_table{.unknown = unknown_table_of<View>, .on_timer = Thunk<&View::on_timer>::call};
constexpr EventHandlerTable events_table{.unknown = unknown_table_of<View>,
                                         .on_fd_is_set = Thunk<&View::on_fd_is_set>::call};

View::View(ViewOwner& owner) noexcept
    : view_{&view_table, this}, timer_{&timer_table, this}, events_{&events_table, this}, owner_(owner) {
    // Keeps the owner, and with it the editor, for as long as the view exists, even if the host
    // lets go of the plug-in first.
    owner_.retain();
}

View::~View() {
    // Covers a host that drops the view without removing it. It must come before let_go, since
    // removed still uses the owner's editor.
    removed();
    owner_.let_go();
}

TResult View::query_interface(const char* iid, void** obj) noexcept {
    // The base interface is answered with the same slot as the view itself, whichever slot was
    // asked, so the host can compare those pointers to tell whether two interfaces are one object.
    const TResult found = find_interface(iid, obj,
                                         {{iid::unknown, &view_},
                                          {iid::plug_view, &view_},
                                          {iid::timer_handler, &timer_},
                                          {iid::event_handler, &events_}});
    if (found == result_ok) add_ref();
    return found;
}

TResult View::attached(void* parent, const char* type) noexcept {
    if (parent == nullptr || is_platform_type_supported(type) != result_ok) return result_false;
    // A second attach is refused until removed has run; otherwise the first run loop's reference
    // and registrations would be lost.
    if (frame_ == nullptr || run_loop_ != nullptr) return result_false;
    void* loop = nullptr;
    if (frame_->table->unknown.query_interface(frame_, iid::run_loop.data(), &loop) != result_ok || loop == nullptr) {
        return result_false;
    }
    // Stored before the editor opens, because removed does nothing without it and is the cleanup
    // for the failures below.
    run_loop_ = static_cast<RunLoop*>(loop);
    editor::PluginEditor& editor = owner_.editor();
    bool opened = false;
    try {
        // The parent pointer is not followed: its value is the X window's number. An exception
        // that left this noexcept function would end the host, so one from opening counts as a
        // failed open.
        opened = editor.open(reinterpret_cast<unsigned long>(parent), owner_.param_setter());
    } catch (const std::exception&) {
    }
    // The timer is registered only once the editor is open. Without a timer no frames would be
    // paced, so a refusal closes the editor again.
    if (!opened || run_loop_->table->register_timer(run_loop_, reinterpret_cast<TimerHandler*>(&timer_),
                                                    frame_period_ms) != result_ok) {
        removed();
        return result_false;
    }
    // The descriptor exists only after opening. Watching it lets input be handled when it arrives
    // instead of at the next timer tick.
    run_loop_->table->register_event_handler(run_loop_, reinterpret_cast<EventHandler*>(&events_),
                                             editor.window()->fd());
    return result_ok;
}

TResult View::removed() noexcept {
    // Makes a second call harmless, and keeps a view that was never attached from closing an
    // editor that another view of the same owner has open.
    if (run_loop_ != nullptr) {
        // Both handlers come off while the run loop is still held, and the window closes last,
        // when no callback is registered to use it.
        run_loop_->table->unregister_timer(run_loop_, reinterpret_cast<TimerHandler*>(&timer_));
        run_loop_->table->unregister_event_handler(run_loop_, reinterpret_cast<EventHandler*>(&events_));
        run_loop_->table->unknown.release(run_loop_);
        run_loop_ = nullptr;
        owner_.editor().close();
    }
    return result_ok;
}

ViewRect View::fixed_rect() const noexcept {
    const plugin::EditorSize size = owner_.editor().size();
    return {0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
}

TResult View::get_size(ViewRect* size) noexcept {
    if (size == nullptr) return invalid_argument;
    *size = fixed_rect();
    return result_ok;
}

TResult View::on_size(ViewRect* size) noexcept {
    if (size == nullptr) return invalid_argument;
    const ViewRect fixed = fixed_rect();
    // Only the extent counts, not the position: for an 800 by 600 editor, a rectangle from 10, 20
    // to 810, 620 is accepted.
    return size->right - size->left == fixed.right && size->bottom - size->top == fixed.bottom ? result_ok
                                                                                                : result_false;
}

// After each frame, with the frame's lock let go, the host hears the edits it
// made and what else waits for the main thread.
void View::on_timer() noexcept {
    // With the editor closed there is no window to draw, but the owner's tick below still runs.
    if (editor::PluginEditor& editor = owner_.editor(); editor.is_open()) editor.window()->on_timer();
    owner_.main_thread_tick();
}

// The descriptor is ignored because the view registers just one.
void View::on_fd_is_set(int) noexcept {
    if (editor::PluginEditor& editor = owner_.editor(); editor.is_open()) editor.window()->on_fd();
    owner_.main_thread_tick();
}

}  // namespace

PlugView* create_view(ViewOwner& owner) { return (new View(owner))->pointer(); }

}  // namespace lathe::vst3
