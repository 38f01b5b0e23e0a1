/*
 * Implements the host side of VST3 for tests: it loads a module, creates the plug-in and supplies
 * the objects the plug-in calls back. Each host object pairs a static function table with an owner
 * pointer, through which the callbacks reach the C++ object's state. A module has to be loaded and
 * entered before its factory is used. An instance made from that factory is then activated, and
 * process_block feeds it audio and parameter changes.
 */
#include "vst3_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace lathe::hosts {
namespace {

using vst3::TResult;

// Host objects live on the test's stack: their reference counts only matter
// where a test checks them.
constexpr vst3::UnknownTable fixed_unknown{
    .query_interface = [](void*, const char*, void** obj) {
        *obj = nullptr;
        // The out pointer is cleared before refusing, so a caller that ignores the result finds
        // null rather than a stale value.
        return vst3::no_interface;
    },
    .add_ref = [](void*) { return std::uint32_t{1}; },
    .release = [](void*) { return std::uint32_t{1}; },
};

}  // namespace

// Any result but result_ok becomes null. A non-null pointer carries a reference that the caller
// has to release, as ~Vst3Instance does.
void* query(void* iface, const vst3::Tuid& iid) {
    void* obj = nullptr;
    const TResult r = table_of<vst3::UnknownTable>(iface).query_interface(iface, iid.data(), &obj);
    return r == vst3::result_ok ? obj : nullptr;
}

std::uint32_t add_ref(void* iface) { return table_of<vst3::UnknownTable>(iface).add_ref(iface); }
std::uint32_t release(void* iface) { return table_of<vst3::UnknownTable>(iface).release(iface); }

Vst3Module::Vst3Module(const std::string& path, Entry entry) {
    // RTLD_NOW resolves the module's undefined functions at load, so a missing one is reported
    // here through dlerror instead of failing at a later call. RTLD_LOCAL keeps its symbols from
    // resolving those of libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    module_exit_ = reinterpret_cast<ExitFunction>(dlsym(handle_, "ModuleExit"));
    const auto get_factory = reinterpret_cast<GetFactory>(dlsym(handle_, "GetPluginFactory"));
    if (module_exit_ == nullptr || get_factory == nullptr) {
        error_ = "missing ModuleExit or GetPluginFactory in " + path;
        return;
    }
    // With any other Entry value the module stays unentered here, and enter has to be called
    // separately.
    if (entry == Entry::Module && !enter("ModuleEntry")) {
        error_ = "ModuleEntry failed or is missing";
        return;
    }
    // Set last, so a module that failed one of the checks above never gets its factory function
    // stored.
    get_factory_ = get_factory;
}

Vst3Module::~Vst3Module() {
    // The exit function lives in the library, so it has to run before dlclose, and only if an
    // entry call succeeded.
    if (entered_) module_exit_();
    if (handle_ != nullptr) dlclose(handle_);
}

// The entry function receives the dlopen handle. Only a call that returns true sets entered_,
// which is what makes the destructor call ModuleExit.
bool Vst3Module::enter(const char* function) {
    const auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, function));
    if (entry == nullptr || !entry(handle_)) return false;
    entered_ = true;
    return true;
}

// Stops at the first zero or after `units` code units, so a completely filled field needs no
// terminator. Each unit outside ASCII becomes one '?', which makes a surrogate pair two of them.
std::string text_of(const vst3::Char16* field, std::size_t units) {
    std::string text;
    for (std::size_t i = 0; i < units && field[i] != 0; ++i) {
        text += field[i] < 0x80 ? static_cast<char>(field[i]) : '?';
    }
    return text;
}

// Widens char by char without decoding, so it is right for ASCII only.
std::u16string utf16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// ---- component handler -------------------------------------------------------------

RecordingHandler::RecordingHandler() {
    // Unlike the other host objects, this one really counts references, so a test can see whether
    // the plug-in gives back what it took. Reaching zero deletes nothing: the handler's lifetime
    // belongs to the C++ code that made it.
    static constexpr vst3::ComponentHandlerTable table{
        .unknown =
            {
                .query_interface = fixed_unknown.query_interface,
                .add_ref = [](void* iface) { return static_cast<std::uint32_t>(++self(iface).references); },
                .release = [](void* iface) { return static_cast<std::uint32_t>(--self(iface).references); },
            },
        .begin_edit =
            [](void* iface, vst3::ParamId id) {
                self(iface).edits.push_back({'b', id, 0.0});
                return vst3::result_ok;
            },
        .perform_edit =
            [](void* iface, vst3::ParamId id, vst3::ParamValue value) {
                self(iface).edits.push_back({'v', id, value});
                return vst3::result_ok;
            },
        .end_edit =
            [](void* iface, vst3::ParamId id) {
                self(iface).edits.push_back({'e', id, 0.0});
                return vst3::result_ok;
            },
        .restart_component =
            [](void* iface, std::int32_t flags) {
                RecordingHandler& me = self(iface);
                // The thread is recorded because the plug-in may call from any of its threads. The
                // callback then runs on that same thread, before the plug-in gets its result, and
                // finds the restart already listed.
                me.restarts.push_back({flags, std::this_thread::get_id()});
                if (me.on_restart) me.on_restart(flags);
                return vst3::result_ok;
            },
    };
    iface_.table = &table;
    iface_.owner = this;
}

// ---- memory stream ---------------------------------------------------------------------

MemoryStream::MemoryStream(std::vector<std::uint8_t> bytes, std::size_t position, std::int32_t chunk_bytes,
                           std::size_t capacity_bytes)
    : bytes_(std::move(bytes)), position_(position), chunk_bytes_(chunk_bytes), capacity_bytes_(capacity_bytes) {
    static constexpr vst3::BStreamTable table{
        .unknown = fixed_unknown,
        .read =
            [](void* iface, void* buffer, std::int32_t n, std::int32_t* got) {
                MemoryStream& me = self(iface);
                // A seek may have put the position past the end; the min makes that zero bytes
                // left instead of an unsigned wrap-around.
                const std::size_t left = me.bytes_.size() - std::min(me.position_, me.bytes_.size());
                // At most chunk_bytes_ move per call, so a reader has to loop. With 10 bytes,
                // position 4, n = 100 and chunks of 4, left is 6 and 4 bytes move; the next call
                // moves 2, and the one after reports 0, still with result_ok.
                const std::size_t moved = std::min({left, std::size_t(std::max(n, 0)), std::size_t(me.chunk_bytes_)});
                if (moved > 0) std::memcpy(buffer, me.bytes_.data() + me.position_, moved);
                me.position_ += moved;
                if (got != nullptr) *got = static_cast<std::int32_t>(moved);
                return vst3::result_ok;
            },
        .write =
            [](void* iface, void* buffer, std::int32_t n, std::int32_t* written) {
                MemoryStream& me = self(iface);
                const std::size_t moved = std::min(std::size_t(std::max(n, 0)), std::size_t(me.chunk_bytes_));
                // A write that would pass the capacity is refused whole, leaving bytes and
                // position alone: at position 8 of capacity 10, moving 4 would need 12.
                if (me.position_ + moved > me.capacity_bytes_) return vst3::result_false;
                // Grows only when writing past the current end; a gap left by an earlier seek is
                // filled with zeros. Overwriting in the middle keeps the bytes that follow.
                if (me.bytes_.size() < me.position_ + moved) me.bytes_.resize(me.position_ + moved);
                if (moved > 0) std::memcpy(me.bytes_.data() + me.position_, buffer, moved);
                me.position_ += moved;
                if (written != nullptr) *written = static_cast<std::int32_t>(moved);
                return vst3::result_ok;
            },
        .seek =
            [](void* iface, std::int64_t pos, std::int32_t mode, std::int64_t* result) {
                MemoryStream& me = self(iface);
                // Any mode other than set or cur counts from the end: with 10 bytes, pos = -4
                // gives 6.
                const std::int64_t base = mode == vst3::seek_set   ? 0
                                          : mode == vst3::seek_cur ? std::int64_t(me.position_)
                                                                   : std::int64_t(me.bytes_.size());
                // Refused before the position changes. There is no upper check, so positions past
                // the end are accepted, and read and write deal with them.
                if (base + pos < 0) return vst3::invalid_argument;
                me.position_ = static_cast<std::size_t>(base + pos);
                if (result != nullptr) *result = base + pos;
                return vst3::result_ok;
            },
        .tell =
            [](void* iface, std::int64_t* pos) {
                if (pos == nullptr) return vst3::invalid_argument;
                *pos = static_cast<std::int64_t>(self(iface).position_);
                return vst3::result_ok;
            },
    };
    iface_.table = &table;
    iface_.owner = this;
}

// ---- parameter changes -----------------------------------------------------------------

ParamChangeList::ParamChangeList() {
    static constexpr vst3::ParameterChangesTable table{
        .unknown = fixed_unknown,
        .get_parameter_count = [](void* iface) { return static_cast<std::int32_t>(self(iface).queues_.size()); },
        .get_parameter_data =
            [](void* iface, std::int32_t index) -> vst3::ParamValueQueue* {
                auto& queues = self(iface).queues_;
                if (index < 0 || std::size_t(index) >= queues.size()) return nullptr;
                // The pointer is borrowed and stays good while the list lives, because each queue
                // is a separate heap object that does not move when queues_ grows.
                return &queues[std::size_t(index)]->iface;
            },
        .add_parameter_data = [](void*, const vst3::ParamId*, std::int32_t*) -> vst3::ParamValueQueue* {
            // The list is input only: the plug-in can read changes but not add any.
            return nullptr;
        },
    };
    iface_.table = &table;
    iface_.owner = this;
}

// Keeps one queue per parameter id, in order of first use. Adding (7, 0, 0.2), (7, 64, 0.8) and
// (9, 0, 1.0) gives two queues, with two points and one. Points stay in call order and are not
// sorted, so callers have to add them by rising offset, as VST3 expects.
void ParamChangeList::add(vst3::ParamId id, std::int32_t offset, vst3::ParamValue value) {
    static constexpr vst3::ParamValueQueueTable table{
        .unknown = fixed_unknown,
        .get_parameter_id = [](void* iface) { return queue(iface).id; },
        .get_point_count = [](void* iface) { return static_cast<std::int32_t>(queue(iface).points.size()); },
        .get_point =
            [](void* iface, std::int32_t index, std::int32_t* offset, vst3::ParamValue* value) {
                const auto& points = queue(iface).points;
                if (index < 0 || std::size_t(index) >= points.size()) return vst3::invalid_argument;
                *offset = points[std::size_t(index)].first;
                *value = points[std::size_t(index)].second;
                return vst3::result_ok;
            },
        .add_point = [](void*, std::int32_t, vst3::ParamValue, std::int32_t*) { return vst3::result_false; },
    };
    auto found = std::find_if(queues_.begin(), queues_.end(), [&](const auto& q) { return q->id == id; });
    if (found == queues_.end()) {
        auto q = std::make_unique<Queue>();
        q->iface.table = &table;
        // Stays right after the move below, which transfers the pointer and not the Queue itself.
        q->iface.owner = q.get();
        q->id = id;
        queues_.push_back(std::move(q));
        // push_back may reallocate and invalidate iterators, so the position is taken anew.
        found = queues_.end() - 1;
    }
    (*found)->points.emplace_back(offset, value);
}

// ---- frame and run loop ----------------------------------------------------------------

HostFrame::HostFrame(bool offer_run_loop) : offer_run_loop_(offer_run_loop) {
    static constexpr vst3::PlugFrameTable frame_table{
        .unknown =
            {
                .query_interface =
                    [](void* iface, const char* iid, void** obj) {
                        HostFrame& me = of_frame(iface);
                        *obj = nullptr;
                        // The run loop is the one interface handed out here. Constructing with
                        // offer_run_loop false hides it, which lets a test see how the view
                        // behaves in a host without one.
                        if (!me.offer_run_loop_ || !vst3::same_tuid(iid, vst3::iid::run_loop)) {
                            return vst3::no_interface;
                        }
                        *obj = &me.loop_;
                        return vst3::result_ok;
                    },
                .add_ref = fixed_unknown.add_ref,
                .release = fixed_unknown.release,
            },
        .resize_view = [](void*, vst3::PlugView*, vst3::ViewRect*) { return vst3::result_false; },
    };
    static constexpr vst3::RunLoopTable loop_table{
        .unknown = fixed_unknown,
        .register_event_handler =
            [](void* iface, vst3::EventHandler* handler, int fd) {
                // Registering only stores the pair; the handler is called later, when
                // Vst3Editor::on_fd finds this descriptor. The pointer is not reference-counted,
                // so the plug-in has to unregister it before destroying the handler.
                of_loop(iface).handlers.emplace_back(handler, fd);
                return vst3::result_ok;
            },
        .unregister_event_handler =
            [](void* iface, vst3::EventHandler* handler) {
                // Removes every descriptor registered under this handler, not just one.
                std::erase_if(of_loop(iface).handlers, [&](const auto& h) { return h.first == handler; });
                return vst3::result_ok;
            },
        .register_timer =
            [](void* iface, vst3::TimerHandler* handler, std::uint64_t ms) {
                of_loop(iface).timers.push_back({handler, ms});
                return vst3::result_ok;
            },
        .unregister_timer =
            [](void* iface, vst3::TimerHandler* handler) {
                // As with descriptors, all timers of the handler go at once, whatever their
                // periods.
                std::erase_if(of_loop(iface).timers, [&](const Timer& t) { return t.handler == handler; });
                return vst3::result_ok;
            },
    };
    frame_.table = &frame_table;
    frame_.owner = this;
    loop_.table = &loop_table;
    loop_.owner = this;
}

// ---- instance ----------------------------------------------------------------------------

Vst3Instance::Vst3Instance(vst3::PluginFactory* factory, RecordingHandler* handler) {
    const auto& f = table_of<vst3::PluginFactoryTable>(factory);
    const vst3::Tuid cid = [] {
        vst3::Tuid id{};
        // Copies the characters of the class id without the literal's terminating zero.
        std::memcpy(id.data(), "LathewelDeclick1", id.size());
        return id;
    }();
    // Failure does not throw: the constructor returns early, and callers have to check valid()
    // before using the instance.
    if (f.create_instance(factory, cid.data(), vst3::iid::component.data(), &component) != vst3::result_ok) return;
    processor = query(component, vst3::iid::audio_processor);
    controller = query(component, vst3::iid::edit_controller);
    if (!valid()) return;
    // Processor and controller were both queried from the component, so initialising it once
    // serves all three; the destructor likewise terminates only the component.
    c().base.initialize(component, nullptr);
    if (handler != nullptr) e().set_component_handler(controller, handler->handler());
}

Vst3Instance::~Vst3Instance() {
    if (valid()) {
        // Undoes the setup in order: stop processing, detach the handler, terminate, and only then
        // drop the references. Deactivating comes first even if activate was never called.
        c().set_active(component, false);
        e().set_component_handler(controller, nullptr);
        c().base.terminate(component);
    }
    // Also runs for an instance that is not valid, where some of the pointers may be null because
    // creation stopped partway.
    for (void* iface : {controller, processor, component}) {
        if (iface != nullptr) release(iface);
    }
}

// VST3 takes the processing setup only while inactive, so it precedes set_active. If the setup is
// refused, its result is returned and the plug-in stays inactive. Later blocks must not exceed
// max_block.
vst3::TResult Vst3Instance::activate(double rate, std::int32_t max_block) {
    vst3::ProcessSetup setup{0, vst3::sample_32, max_block, rate};
    const TResult r = p().setup_processing(processor, &setup);
    if (r != vst3::result_ok) return r;
    return c().set_active(component, true);
}

std::vector<std::uint8_t> Vst3Instance::saved_state() const {
    MemoryStream out;
    // A failed save yields an empty vector, which looks the same as a state of no bytes.
    if (c().get_state(component, out.stream()) != vst3::result_ok) return {};
    return out.bytes();
}

// Runs one block through a single input and a single output bus, whose channel counts come from
// the spans. Every channel pointer has to address at least `frames` samples.
vst3::TResult process_block(const Vst3Instance& plugin, std::span<float* const> inputs,
                            std::span<float* const> outputs, std::int32_t frames,
                            vst3::ParameterChanges* changes) {
    // The interface takes mutable pointer arrays but only reads them.
    vst3::AudioBusBuffers in_bus{};
    in_bus.num_channels = static_cast<std::int32_t>(inputs.size());
    in_bus.channel_buffers32 = const_cast<float**>(inputs.data());
    vst3::AudioBusBuffers out_bus{};
    out_bus.num_channels = static_cast<std::int32_t>(outputs.size());
    out_bus.channel_buffers32 = const_cast<float**>(outputs.data());
    // Value-initialised, so the fields not set below reach the plug-in as null or zero.
    vst3::ProcessData data{};
    data.symbolic_sample_size = vst3::sample_32;
    data.num_samples = frames;
    data.num_inputs = 1;
    data.num_outputs = 1;
    data.inputs = &in_bus;
    data.outputs = &out_bus;
    data.input_parameter_changes = changes;
    return plugin.p().process(plugin.processor, &data);
}

}  // namespace lathe::hosts
