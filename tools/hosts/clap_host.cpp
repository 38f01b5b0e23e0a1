/*
 * Implements the host side of the CLAP C ABI for tests. A library is opened and its entry
 * initialised, the factory from it creates plug-ins against a `TestHost` record, and the plug-in's
 * calls come back through static functions. Each such function finds its C++ object through the
 * pointer stored in the C record (`host_data` or `ctx`), so those objects must stay at their
 * address while the plug-in can reach them. The streams and event lists follow the same pattern
 * for state and parameter traffic.
 */
#include "clap_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace lathe::hosts {

ClapLibrary::ClapLibrary(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here, with a message from dlerror, instead of at
    // their first call in the middle of a test.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    entry_ = static_cast<const clap::PluginEntry*>(dlsym(handle_, clap::entry_symbol));
    if (entry_ == nullptr) {
        error_ = "no clap_entry in " + path;
        return;
    }
    if (!entry_->init(path.c_str())) {
        error_ = "clap_entry.init failed";
        // Cleared so that the destructor skips deinit for an entry that never initialised;
        // `handle_` is kept, so the library is still closed.
        entry_ = nullptr;
    }
}

ClapLibrary::~ClapLibrary() {
    // deinit is code inside the library, so it has to run before dlclose unmaps it.
    if (entry_ != nullptr) entry_->deinit();
    if (handle_ != nullptr) dlclose(handle_);
}

const clap::PluginFactory* ClapLibrary::factory() const noexcept {
    if (entry_ == nullptr) return nullptr;
    return static_cast<const clap::PluginFactory*>(entry_->get_factory(clap::plugin_factory_id));
}

TestHost::TestHost() : main_thread_(std::this_thread::get_id()) {
    host_.clap_version = clap::version_1_2_2;
    // Ties the record to this object's address, which `self` reads back in each callback; a copied
    // host would still point at the old one.
    host_.host_data = this;
    host_.name = "lathe test host";
    host_.vendor = "Lathewell";
    host_.url = "";
    host_.version = "0";
    host_.get_extension = get_extension;
    host_.request_restart = request_restart;
    host_.request_process = request_nothing;
    host_.request_callback = request_callback;
}

TestHost& TestHost::self(const clap::Host* host) noexcept {
    return *static_cast<TestHost*>(host->host_data);
}

const void* TestHost::get_extension(const clap::Host* host, const char* id) {
    // The tables are static because the plug-in may keep the pointers it gets; they hold no host
    // state, so all hosts share them.
    static constexpr clap::HostLog log_ext{log};
    static constexpr clap::HostLatency latency_ext{on_latency_changed};
    static constexpr clap::HostParams params_ext{rescan, clear, request_nothing};
    static constexpr clap::HostThreadCheck thread_ext{is_main_thread, is_audio_thread};
    static constexpr clap::HostTimerSupport timer_ext{register_timer, unregister_timer};
    static constexpr clap::HostPosixFdSupport fd_ext{register_fd, modify_fd, unregister_fd};
    if (id == nullptr) return nullptr;
    const std::string_view name = id;
    if (name == clap::ext_log) return &log_ext;
    if (name == clap::ext_latency) return &latency_ext;
    if (name == clap::ext_params) return &params_ext;
    if (name == clap::ext_thread_check) return &thread_ext;
    // One flag withdraws timers and descriptors together. It is read at each query, so it must be
    // set before the plug-in asks.
    if (name == clap::ext_timer_support) return self(host).offer_timers ? &timer_ext : nullptr;
    if (name == clap::ext_posix_fd_support) return self(host).offer_timers ? &fd_ext : nullptr;
    return nullptr;
}

bool TestHost::register_timer(const clap::Host* host, std::uint32_t period_ms, clap::Id* id) {
    TestHost& me = self(host);
    *id = me.next_timer_++;
    // Ids count up from 1 and are not handed out again after an unregister, so a stale id cannot
    // hit a newer timer.
    me.timers.push_back({*id, period_ms});
    return true;
}

bool TestHost::unregister_timer(const clap::Host* host, clap::Id id) {
    auto& timers = self(host).timers;
    const auto found = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
    if (found == timers.end()) return false;
    // Erasing shifts the later entries, so a loop that calls timer handlers must not iterate over
    // this vector directly.
    timers.erase(found);
    return true;
}

bool TestHost::register_fd(const clap::Host* host, int fd, std::uint32_t) {
    self(host).fds.push_back(fd);
    return true;
}

bool TestHost::unregister_fd(const clap::Host* host, int fd) {
    auto& fds = self(host).fds;
    const auto found = std::find(fds.begin(), fds.end(), fd);
    if (found == fds.end()) return false;
    // Removes one entry only; a descriptor registered twice needs two unregister calls.
    fds.erase(found);
    return true;
}

void TestHost::request_restart(const clap::Host* host) {
    ++self(host).restart_requests;
}

void TestHost::request_callback(const clap::Host* host) {
    ++self(host).callback_requests;
}

void TestHost::log(const clap::Host* host, clap::LogSeverity severity, const char* message) {
    TestHost& me = self(host);
    // Log calls may come from the audio thread while the test thread reads, so both sides take the
    // mutex.
    std::lock_guard lock(me.log_mutex_);
    me.log_.push_back({severity, message != nullptr ? message : ""});
}

std::vector<TestHost::LogLine> TestHost::log_lines() const {
    // Returns a copy made under the lock, so the caller can walk the lines while logging
    // continues.
    std::lock_guard lock(log_mutex_);
    return log_;
}

void TestHost::on_latency_changed(const clap::Host* host) {
    ++self(host).latency_changed;
}

void TestHost::rescan(const clap::Host* host, std::uint32_t) {
    ++self(host).param_rescans;
}

bool TestHost::is_main_thread(const clap::Host* host) {
    return std::this_thread::get_id() == self(host).main_thread_;
}

bool TestHost::is_audio_thread(const clap::Host* host) {
    // Until `set_audio_thread` is called the stored id is the default one, which no running thread
    // has, so the answer is false.
    return std::this_thread::get_id() == self(host).audio_thread_.load();
}

MemoryOutputStream::MemoryOutputStream(std::uint64_t chunk_bytes, std::uint64_t capacity_bytes)
    : chunk_bytes_(chunk_bytes), capacity_bytes_(capacity_bytes) {
    stream_.ctx = this;
    stream_.write = write;
}

std::int64_t MemoryOutputStream::write(const clap::OutputStream* stream, const void* buffer,
                                       std::uint64_t size) {
    auto& me = *static_cast<MemoryOutputStream*>(stream->ctx);
    if (me.bytes_.size() >= me.capacity_bytes_) return -1;
    // The smallest of the three limits wins. With chunks of 7 and a capacity of 100, fourteen full
    // writes store 98 bytes, the next takes 2, and the one after returns -1.
    const std::uint64_t n = std::min({size, me.chunk_bytes_, me.capacity_bytes_ - me.bytes_.size()});
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    me.bytes_.insert(me.bytes_.end(), bytes, bytes + n);
    return static_cast<std::int64_t>(n);
}

std::vector<std::uint8_t> length_prefixed(std::string_view document, std::uint64_t length) {
    std::vector<std::uint8_t> bytes;
    // Shifts out the low byte first: a length of 198 gives 198 followed by seven zeros, whatever
    // the byte order of the machine.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

MemoryInputStream::MemoryInputStream(std::vector<std::uint8_t> bytes, std::uint64_t chunk_bytes)
    : bytes_(std::move(bytes)), chunk_bytes_(chunk_bytes) {
    stream_.ctx = this;
    stream_.read = read;
}

std::int64_t MemoryInputStream::read(const clap::InputStream* stream, void* buffer, std::uint64_t size) {
    auto& me = *static_cast<MemoryInputStream*>(stream->ctx);
    // At the end of the data the remainder is 0, so the call returns 0, which CLAP readers take as
    // end of stream.
    const std::uint64_t n = std::min({size, me.chunk_bytes_, std::uint64_t{me.bytes_.size() - me.pos_}});
    if (n > 0) std::memcpy(buffer, me.bytes_.data() + me.pos_, n);  // an empty stream has no data pointer
    me.pos_ += n;
    return static_cast<std::int64_t>(n);
}

EventList::EventList() {
    events_.ctx = this;
    events_.size = size;
    events_.get = get;
}

void EventList::add_param_value(clap::Id param_id, double value, std::uint32_t time) {
    clap::EventParamValue event{};
    event.header = {sizeof(clap::EventParamValue), time, clap::core_event_space_id,
                    clap::event_param_value, 0};
    event.param_id = param_id;
    // In CLAP -1 is the wildcard for note, port, channel and key, so the event addresses the
    // parameter as a whole.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    // Growing the vector can move the events, so header pointers from `get` do not survive a later
    // add. Events stay in the order added; nothing sorts them by time.
    values_.push_back(event);
}

std::uint32_t EventList::size(const clap::InputEvents* list) {
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->values_.size());
}

const clap::EventHeader* EventList::get(const clap::InputEvents* list, std::uint32_t index) {
    const auto& values = static_cast<const EventList*>(list->ctx)->values_;
    return index < values.size() ? &values[index].header : nullptr;
}

const clap::OutputEvents* discarding_output_events() noexcept {
    static constexpr clap::OutputEvents events{
        nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return true; }};
    return &events;
}

clap::ProcessStatus process_block(const clap::Plugin* plugin, std::span<const float* const> in,
                                  std::span<float* const> out, std::uint32_t frames,
                                  const EventList& events) {
    // A single channel fills both slots with the same pointer, and the channel count below makes
    // the plug-in see one. Both spans need at least one channel. The const_cast is there because
    // the C buffer type has no const variant.
    std::array<float*, 2> in_ptrs{const_cast<float*>(in[0]), const_cast<float*>(in.back())};
    std::array<float*, 2> out_ptrs{out[0], out.back()};
    clap::AudioBuffer input{in_ptrs.data(), nullptr, static_cast<std::uint32_t>(in.size()), 0, 0};
    clap::AudioBuffer output{out_ptrs.data(), nullptr, static_cast<std::uint32_t>(out.size()), 0, 0};
    clap::Process block{};
    // -1 tells the plug-in that no steady clock is available.
    block.steady_time = -1;
    block.frames_count = frames;
    block.audio_inputs = &input;
    block.audio_outputs = &output;
    block.audio_inputs_count = 1;
    block.audio_outputs_count = 1;
    block.in_events = events.events();
    block.out_events = discarding_output_events();
    return plugin->process(plugin, &block);
}

RecordingOutputEvents::RecordingOutputEvents() {
    events_.ctx = this;
    events_.try_push = try_push;
}

bool RecordingOutputEvents::try_push(const clap::OutputEvents* list, const clap::EventHeader* event) {
    auto& me = *static_cast<RecordingOutputEvents*>(list->ctx);
    if (event->type == clap::event_param_value) {
        // The cast works because the header is the first member of the event record. The fields
        // are copied out, as the event need not outlive the call.
        const auto& v = *reinterpret_cast<const clap::EventParamValue*>(event);
        me.received.push_back({event->type, v.param_id, v.value});
    } else {
        // Whatever is not a value is read as a gesture, with 0 stored in place of a value.
        me.received.push_back({event->type, reinterpret_cast<const clap::EventParamGesture*>(event)->param_id, 0});
    }
    return true;
}

}  // namespace lathe::hosts
