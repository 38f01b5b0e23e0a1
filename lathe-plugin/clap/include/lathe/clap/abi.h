/*
 * Declares the plain records and function tables through which a CLAP host and a plug-in call each
 * other. A host starts at PluginEntry, asks it for a PluginFactory, and gets a Plugin from that;
 * each side then asks the other's get_extension for further tables by string id. During playback a
 * Process record carries audio and events for one block. The tables hold no code of their own:
 * each call passes the table's owner back as first argument, except in PluginEntry, and the owner
 * finds its state through a context pointer. The compile-time checks at the end fix the binary
 * layout.
 */
#pragma once
// Our declarations of the CLAP 1.2.2 C ABI, limited to what the plug-in and
// our test host use. Hosts compiled against any CLAP 1.x read these records by
// offset, so every record is pinned below with static_asserts on its size and
// on the offset of each member (x86-64 System V layout). Names follow our own
// style; only the layouts, the ids and the numeric constants are the ABI's.
//
// Section index: basic types and version; streams; events; process; host;
// plug-in, descriptor, factory, entry; plug-in extensions; host extensions.
#include <cstddef>
#include <cstdint>

namespace lathe::clap {

// ---- basic types and version ------------------------------------------------

using Id = std::uint32_t;
// All bits set, 4294967295, so zero stays usable as an ordinary id. The Gui class starts its timer
// id at this value to mean that no timer is registered.
inline constexpr Id invalid_id = UINT32_MAX;

// These sizes are part of the layout, because the arrays sit inside the records. A name at offset
// 4 ends at 4 + 256 = 260, where AudioPortInfo::flags begins. The terminating null counts, which
// leaves 255 bytes of text.
inline constexpr std::size_t name_size = 256;
// Used by ParamInfo::module, which runs from 272 to 272 + 1024 = 1296, where min_value must start.
inline constexpr std::size_t path_size = 1024;

// Twelve bytes with 4-byte alignment, so a record that places a pointer after it gets four bytes
// of padding and the pointer lands at 16.
struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
inline constexpr Version version_1_2_2{1, 2, 2};

// ---- streams --------------------------------------------------------------------

// Both return the number of bytes moved (0 at end of stream, negative on error);
// a call may move fewer bytes than asked.
struct InputStream {
    // Belongs to whoever made the stream. The other side passes the stream pointer back and leaves
    // this field alone.
    void* ctx;
    // Because a read may come up short, a loader loops until it gets 0 or a negative result. One
    // short read does not mean the end of the data.
    std::int64_t (*read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream {
    void* ctx;
    // A saver advances by the returned count and calls again for the rest; treating a short write
    // as complete would truncate the state.
    std::int64_t (*write)(const OutputStream* stream, const void* buffer, std::uint64_t size);
};

// ---- events -------------------------------------------------------------------------

inline constexpr std::uint16_t core_event_space_id = 0;

// The underlying type matches EventHeader::type, and the enum is unscoped so that its values
// convert to that field without a cast. The numbers cross the binary boundary and must not be
// renumbered.
enum EventType : std::uint16_t {
    event_note_on = 0,
    event_note_off = 1,
    event_note_choke = 2,
    event_note_end = 3,
    event_note_expression = 4,
    event_param_value = 5,
    event_param_mod = 6,
    event_param_gesture_begin = 7,
    event_param_gesture_end = 8,
    event_transport = 9,
    event_midi = 10,
    event_midi_sysex = 11,
    event_midi2 = 12,
};

// Bits for EventHeader::flags, to be combined with a bitwise or.
inline constexpr std::uint32_t event_is_live = 1u << 0;
inline constexpr std::uint32_t event_dont_record = 1u << 1;

// Common start of each event record. A reader checks space_id and type together before casting to
// a larger record, since type numbers have meaning only within their space: space 0 with type 5 is
// an EventParamValue.
struct EventHeader {
    // For an EventParamValue this is 56, not the 16 of the header alone.
    std::uint32_t size;  // of the whole event, header included
    std::uint32_t time;  // sample offset within the block
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// The header must stay the first member, so that a pointer to it is also a pointer to the whole
// event.
struct EventParamValue {
    EventHeader header;
    Id param_id;
    // Hands back the pointer the plug-in gave in ParamInfo::cookie. It can be null, so param_id
    // remains the dependable way to find the parameter.
    void* cookie;
    std::int32_t note_id;  // -1 for "any"
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    // A plain value in the range that ParamInfo declares, not necessarily 0 to 1. A stepped
    // parameter with range 0 to 2 receives 0, 1 or 2 here.
    double value;
};

// One record serves both begin and end; only header.type, 7 or 8, tells them apart. The pair
// brackets the value events of one user edit.
struct EventParamGesture {
    EventHeader header;
    Id param_id;
};

// A read-only list owned by the host. Valid indices run from 0 to size - 1, and events come in
// order of their time, which lets a processor split the block at each change in a single pass.
struct InputEvents {
    void* ctx;
    std::uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, std::uint32_t index);
};

// The plug-in's way to report events back, such as the editor's gestures. A false result means
// that the event was not taken, and events are to be pushed in order of time.
struct OutputEvents {
    void* ctx;
    bool (*try_push)(const OutputEvents* list, const EventHeader* event);
};

// ---- process ------------------------------------------------------------------------

struct EventTransport;  // read by nobody here; only its pointer travels

// One port's audio, not interleaved: data32[c][i] is sample i of channel c. A port uses either the
// 32-bit or the 64-bit pointers for a block, so a reader checks which is set.
struct AudioBuffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    // One bit per channel, with bit c set when channel c holds the same value throughout the
    // block. For a stereo port, 3 marks both channels. It is a hint, and the samples are still
    // filled in.
    std::uint64_t constant_mask;
};

using ProcessStatus = std::int32_t;
// Error is zero, so a status left zero-initialised reports failure; success has to be returned
// explicitly.
inline constexpr ProcessStatus process_error = 0;
inline constexpr ProcessStatus process_continue = 1;
inline constexpr ProcessStatus process_continue_if_not_quiet = 2;
inline constexpr ProcessStatus process_tail = 3;
inline constexpr ProcessStatus process_sleep = 4;

// Everything one process call needs. The record and what it points to are for that call only, so
// nothing here should be kept after returning.
struct Process {
    std::int64_t steady_time;
    // Lies within the minimum and maximum given to Plugin::activate, which lets buffers be sized
    // there and the audio path run without allocating. Event times count from the start of this
    // block.
    std::uint32_t frames_count;
    const EventTransport* transport;
    // Inputs and outputs are arrays of ports, not of channels: the counts below number the
    // AudioBuffer entries, and each entry has its own channel_count.
    const AudioBuffer* audio_inputs;
    AudioBuffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const InputEvents* in_events;
    const OutputEvents* out_events;
};

// ---- host -------------------------------------------------------------------------------

struct Host {
    // Ends at byte 12; host_data follows at 16 after padding.
    Version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Looks up a host table by its string id and returns null when the host lacks it, so each
    // result needs a check before use. The untyped pointer must be cast to the table that belongs
    // to that id.
    const void* (*get_extension)(const Host* host, const char* extension_id);
    // The three requests only ask and return at once; the host acts later. A restart leads to
    // deactivate and activate, which is how an active plug-in gets to announce a new latency.
    void (*request_restart)(const Host* host);
    void (*request_process)(const Host* host);
    // Answered by a later call to Plugin::on_main_thread, which makes it the route from the audio
    // thread to work that must not run there.
    void (*request_callback)(const Host* host);
};

// ---- plug-in, descriptor, factory, entry -----------------------------------------------

struct PluginDescriptor {
    Version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ends with a null entry
};

// One plug-in instance as the host sees it. The usual order is init, activate, start_processing,
// any number of process calls, stop_processing, deactivate, destroy, and the activate to
// deactivate stretch may repeat.
struct Plugin {
    const PluginDescriptor* desc;
    // The plug-in's own state, recovered from the Plugin pointer in each callback; the host does
    // not look into it.
    void* plugin_data;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    // Sample rate and block limits hold until deactivate, so memory that depends on them is
    // allocated here and not in process.
    bool (*activate)(const Plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const Plugin* plugin);
    bool (*start_processing)(const Plugin* plugin);
    void (*stop_processing)(const Plugin* plugin);
    // Clears running state such as delay lines and envelopes while the instance stays active;
    // parameter values are not affected.
    void (*reset)(const Plugin* plugin);
    ProcessStatus (*process)(const Plugin* plugin, const Process* process);
    // The counterpart of Host::get_extension, matched by the text of the id and not by its
    // address. A null result tells the host that the feature is absent.
    const void* (*get_extension)(const Plugin* plugin, const char* id);
    void (*on_main_thread)(const Plugin* plugin);
};

// Passed to PluginEntry::get_factory to obtain a PluginFactory. The two sides are separate
// binaries, so ids are compared by content.
inline constexpr char plugin_factory_id[] = "clap.plugin-factory";

struct PluginFactory {
    std::uint32_t (*get_plugin_count)(const PluginFactory* factory);
    const PluginDescriptor* (*get_plugin_descriptor)(const PluginFactory* factory,
                                                     std::uint32_t index);
    // Returns an instance that is not initialised yet: the host calls Plugin::init next. The Host
    // pointer is kept for the life of the instance.
    const Plugin* (*create_plugin)(const PluginFactory* factory, const Host* host,
                                   const char* plugin_id);
};

// The object a host finds first in the loaded library. Its init runs before get_factory is used,
// and deinit comes last, after the instances are gone.
struct PluginEntry {
    Version clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// The exported PluginEntry must carry exactly this unmangled name, because the host looks it up by
// string.
inline constexpr char entry_symbol[] = "clap_entry";

// ---- plug-in extensions ------------------------------------------------------------------

inline constexpr char ext_audio_ports[] = "clap.audio-ports";
inline constexpr char port_mono[] = "mono";
inline constexpr char port_stereo[] = "stereo";
// Single-bit flags for AudioPortInfo::flags.
inline constexpr std::uint32_t audio_port_is_main = 1u << 0;
inline constexpr std::uint32_t audio_port_supports_64bits = 1u << 1;
inline constexpr std::uint32_t audio_port_prefers_64bits = 1u << 2;
inline constexpr std::uint32_t audio_port_requires_common_sample_size = 1u << 3;

// Filled in by the plug-in in storage the caller owns. The pointer after channel_count needs
// 8-byte alignment, which puts port_type at 272 and not 268.
struct AudioPortInfo {
    Id id;
    char name[name_size];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    // Id of the port in the other direction that may share its buffer with this one, or invalid_id
    // when there is none. With a pair, input and output pointers can be equal, so a sample must be
    // read before it is overwritten.
    Id in_place_pair;
};

// Inputs and outputs are numbered separately: index 0 exists once per direction, and is_input
// selects the list in both calls.
struct PluginAudioPorts {
    std::uint32_t (*count)(const Plugin* plugin, bool is_input);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool is_input, AudioPortInfo* info);
};

inline constexpr char ext_audio_ports_config[] = "clap.audio-ports-config";

// Summarises one selectable port layout. Each bool is followed by padding up to the next 4-byte
// count, so has_main_input at 268 puts the channel count at 272.
struct AudioPortsConfig {
    Id id;
    char name[name_size];
    std::uint32_t input_port_count;
    std::uint32_t output_port_count;
    bool has_main_input;
    std::uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    std::uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

struct PluginAudioPortsConfig {
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*get)(const Plugin* plugin, std::uint32_t index, AudioPortsConfig* config);
    // Takes the configuration's id, not the index used with get. A change of layout belongs to the
    // time when the plug-in is not active.
    bool (*select)(const Plugin* plugin, Id config_id);
};

inline constexpr char ext_latency[] = "clap.latency";

// Delay in samples. The host reads it again after HostLatency::changed, which is allowed only
// while activate runs.
struct PluginLatency {
    std::uint32_t (*get)(const Plugin* plugin);
};

inline constexpr char ext_params[] = "clap.params";
// Flag bits for ParamInfo::flags. The positions are the ABI's and leave gaps, here from bit 5 to
// bit 10, so they must not be packed together.
inline constexpr std::uint32_t param_is_stepped = 1u << 0;
inline constexpr std::uint32_t param_is_periodic = 1u << 1;
inline constexpr std::uint32_t param_is_hidden = 1u << 2;
inline constexpr std::uint32_t param_is_readonly = 1u << 3;
inline constexpr std::uint32_t param_is_bypass = 1u << 4;
inline constexpr std::uint32_t param_is_automatable = 1u << 5;
inline constexpr std::uint32_t param_is_modulatable = 1u << 10;
inline constexpr std::uint32_t param_requires_process = 1u << 15;
inline constexpr std::uint32_t param_is_enum = 1u << 16;

// The id is what sessions and automation refer to, so it stays the same when parameters are
// reordered, while the index passed to get_info may change.
struct ParamInfo {
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[name_size];
    // Path that groups parameters, with "/" between levels.
    char module[path_size];
    double min_value;
    double max_value;
    double default_value;
};

// Only get_info works by index; the value and text calls take the parameter id.
struct PluginParams {
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*get_info)(const Plugin* plugin, std::uint32_t param_index, ParamInfo* info);
    bool (*get_value)(const Plugin* plugin, Id param_id, double* value);
    // The capacity includes the terminating null, so longer text has to be cut to capacity - 1
    // bytes.
    bool (*value_to_text)(const Plugin* plugin, Id param_id, double value, char* buffer,
                          std::uint32_t capacity);
    bool (*text_to_value)(const Plugin* plugin, Id param_id, const char* text, double* value);
    // Exchanges parameter events when no process call is there to carry them, and never runs at
    // the same time as process. Gestures queued by the editor can therefore leave through either
    // one, but not both at once.
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// The "/2" is part of the id, and a lookup without it does not match.
inline constexpr char ext_remote_controls[] = "clap.remote-controls/2";
inline constexpr std::size_t remote_controls_count = 8;

// The ids are stored inline, so the count fixes the layout: 516 + 8 * 4 = 548 is where
// is_for_preset sits, and three bytes of tail padding give 552.
struct RemoteControlsPage {
    char section_name[name_size];
    Id page_id;
    char page_name[name_size];
    Id param_ids[remote_controls_count];
    bool is_for_preset;
};

struct PluginRemoteControls {
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*get)(const Plugin* plugin, std::uint32_t page_index, RemoteControlsPage* page);
};

inline constexpr char ext_render[] = "clap.render";
using RenderMode = std::int32_t;
inline constexpr RenderMode render_realtime = 0;
inline constexpr RenderMode render_offline = 1;

struct PluginRender {
    bool (*has_hard_realtime_requirement)(const Plugin* plugin);
    bool (*set)(const Plugin* plugin, RenderMode mode);
};

inline constexpr char ext_state[] = "clap.state";

// Both calls go through the streams above and have to cope with partial transfers. False reports
// that saving or loading failed.
struct PluginState {
    bool (*save)(const Plugin* plugin, const OutputStream* stream);
    bool (*load)(const Plugin* plugin, const InputStream* stream);
};

inline constexpr char ext_tail[] = "clap.tail";

// Length in samples of the sound that goes on after the input falls silent.
struct PluginTail {
    std::uint32_t (*get)(const Plugin* plugin);
};

inline constexpr char ext_gui[] = "clap.gui";
inline constexpr char window_api_x11[] = "x11";

// The api string says which union member is valid. Under "x11" that is a window number held by
// value, not a pointer, so reading ptr would give a meaningless address.
struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
};

// Called on the main thread. For an embedded window the host calls create, reads the size, hands
// over its window with set_parent and then calls show; destroy ends that and create may follow
// again. set_transient and suggest_title serve floating windows.
struct PluginGui {
    bool (*is_api_supported)(const Plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const Plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const Plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const Plugin* plugin);
    bool (*set_scale)(const Plugin* plugin, double scale);
    bool (*get_size)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const Plugin* plugin);
    bool (*get_resize_hints)(const Plugin* plugin, GuiResizeHints* hints);
    // Width and height are both input and output: the plug-in changes the proposed size to the
    // nearest one it can take. set_size then applies a size.
    bool (*adjust_size)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const Plugin* plugin, const Window* window);
    bool (*set_transient)(const Plugin* plugin, const Window* window);
    void (*suggest_title)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

inline constexpr char ext_timer_support[] = "clap.timer-support";

// The id is the one that HostTimerSupport::register_timer stored, so a plug-in with several timers
// can tell them apart.
struct PluginTimerSupport {
    void (*on_timer)(const Plugin* plugin, Id timer_id);
};

inline constexpr char ext_posix_fd_support[] = "clap.posix-fd-support";
// Used both to say what to watch in register_fd and to report what happened in on_fd.
inline constexpr std::uint32_t posix_fd_read = 1u << 0;
inline constexpr std::uint32_t posix_fd_write = 1u << 1;
inline constexpr std::uint32_t posix_fd_error = 1u << 2;

struct PluginPosixFdSupport {
    void (*on_fd)(const Plugin* plugin, int fd, std::uint32_t flags);
};

// ---- host extensions ---------------------------------------------------------------------

inline constexpr char ext_log[] = "clap.log";
using LogSeverity = std::int32_t;
inline constexpr LogSeverity log_debug = 0;
inline constexpr LogSeverity log_info = 1;
inline constexpr LogSeverity log_warning = 2;
inline constexpr LogSeverity log_error = 3;
inline constexpr LogSeverity log_fatal = 4;
// The two values above fatal name which side broke the contract, not a higher degree of severity.
// A test such as severity >= log_error includes them.
inline constexpr LogSeverity log_host_misbehaving = 5;
inline constexpr LogSeverity log_plugin_misbehaving = 6;

struct HostLog {
    void (*log)(const Host* host, LogSeverity severity, const char* message);
};

// The plug-in fetches this table from the host. A call outside activate is against the rules, so
// an active plug-in requests a restart instead.
struct HostLatency {
    void (*changed)(const Host* host);
};

// Bits telling the host what to read again, from current values up to the whole parameter list.
// Using rescan_all is reserved for an inactive plug-in.
inline constexpr std::uint32_t param_rescan_values = 1u << 0;
inline constexpr std::uint32_t param_rescan_text = 1u << 1;
inline constexpr std::uint32_t param_rescan_info = 1u << 2;
inline constexpr std::uint32_t param_rescan_all = 1u << 3;

struct HostParams {
    void (*rescan)(const Host* host, std::uint32_t flags);
    void (*clear)(const Host* host, Id param_id, std::uint32_t flags);
    // Asks for a later PluginParams::flush or process call, so edits still reach a host that is
    // not processing.
    void (*request_flush)(const Host* host);
};

inline constexpr char ext_thread_check[] = "clap.thread-check";

struct HostThreadCheck {
    bool (*is_main_thread)(const Host* host);
    bool (*is_audio_thread)(const Host* host);
};

// register_timer writes the new id through its pointer and returns false on failure, in which case
// the id must not be used. Each registered timer is to be unregistered before the window goes
// away.
struct HostTimerSupport {
    bool (*register_timer)(const Host* host, std::uint32_t period_ms, Id* timer_id);
    bool (*unregister_timer)(const Host* host, Id timer_id);
};

// Identified by the descriptor itself, so it must be unregistered before it is closed; the system
// may give the same number to another file.
struct HostPosixFdSupport {
    bool (*register_fd)(const Host* host, int fd, std::uint32_t flags);
    bool (*modify_fd)(const Host* host, int fd, std::uint32_t flags);
    bool (*unregister_fd)(const Host* host, int fd);
};

struct HostGui {
    void (*resize_hints_changed)(const Host* host);
    // A true result means that the host accepted the request, which need not mean that the resize
    // has already happened.
    bool (*request_resize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const Host* host);
    bool (*request_hide)(const Host* host);
    void (*closed)(const Host* host, bool was_destroyed);
};

// ---- layout checks (x86-64: pointers 8 bytes, bool 1 byte) -------------------------------

static_assert(sizeof(void*) == 8 && sizeof(bool) == 1 && sizeof(unsigned long) == 8,
              "these layouts are written for x86-64 Linux");

// The member's position is compared at compile time, and the stringised names build the message,
// for example "Version::minor is misplaced". It catches two swapped pointers, which leave sizeof
// unchanged. Types are not compared, so a changed signature of equal size needs checking by hand.
#define LATHE_CLAP_AT(type, member, offset) \
    static_assert(offsetof(type, member) == (offset), #type "::" #member " is misplaced")

static_assert(sizeof(Version) == 12);
LATHE_CLAP_AT(Version, major, 0);
LATHE_CLAP_AT(Version, minor, 4);
LATHE_CLAP_AT(Version, revision, 8);

static_assert(sizeof(InputStream) == 16);
LATHE_CLAP_AT(InputStream, ctx, 0);
LATHE_CLAP_AT(InputStream, read, 8);
static_assert(sizeof(OutputStream) == 16);
LATHE_CLAP_AT(OutputStream, ctx, 0);
LATHE_CLAP_AT(OutputStream, write, 8);

static_assert(sizeof(EventHeader) == 16);
LATHE_CLAP_AT(EventHeader, size, 0);
LATHE_CLAP_AT(EventHeader, time, 4);
LATHE_CLAP_AT(EventHeader, space_id, 8);
LATHE_CLAP_AT(EventHeader, type, 10);
LATHE_CLAP_AT(EventHeader, flags, 12);

// The pointer after param_id is aligned from 20 up to 24, and the double after key from 42 up to
// 48, which brings the total to 56.
static_assert(sizeof(EventParamValue) == 56);
LATHE_CLAP_AT(EventParamValue, header, 0);
LATHE_CLAP_AT(EventParamValue, param_id, 16);
LATHE_CLAP_AT(EventParamValue, cookie, 24);
LATHE_CLAP_AT(EventParamValue, note_id, 32);
LATHE_CLAP_AT(EventParamValue, port_index, 36);
LATHE_CLAP_AT(EventParamValue, channel, 38);
LATHE_CLAP_AT(EventParamValue, key, 40);
LATHE_CLAP_AT(EventParamValue, value, 48);

// No member needs more than 4-byte alignment, so the record ends at 20 without tail padding.
static_assert(sizeof(EventParamGesture) == 20);
LATHE_CLAP_AT(EventParamGesture, header, 0);
LATHE_CLAP_AT(EventParamGesture, param_id, 16);

static_assert(sizeof(InputEvents) == 24);
LATHE_CLAP_AT(InputEvents, ctx, 0);
LATHE_CLAP_AT(InputEvents, size, 8);
LATHE_CLAP_AT(InputEvents, get, 16);
static_assert(sizeof(OutputEvents) == 16);
LATHE_CLAP_AT(OutputEvents, ctx, 0);
LATHE_CLAP_AT(OutputEvents, try_push, 8);

static_assert(sizeof(AudioBuffer) == 32);
LATHE_CLAP_AT(AudioBuffer, data32, 0);
LATHE_CLAP_AT(AudioBuffer, data64, 8);
LATHE_CLAP_AT(AudioBuffer, channel_count, 16);
LATHE_CLAP_AT(AudioBuffer, latency, 20);
LATHE_CLAP_AT(AudioBuffer, constant_mask, 24);

// The 4-byte frames_count leaves a gap before the pointer at 16, while the two port counts at 40
// and 44 share one 8-byte slot.
static_assert(sizeof(Process) == 64);
LATHE_CLAP_AT(Process, steady_time, 0);
LATHE_CLAP_AT(Process, frames_count, 8);
LATHE_CLAP_AT(Process, transport, 16);
LATHE_CLAP_AT(Process, audio_inputs, 24);
LATHE_CLAP_AT(Process, audio_outputs, 32);
LATHE_CLAP_AT(Process, audio_inputs_count, 40);
LATHE_CLAP_AT(Process, audio_outputs_count, 44);
LATHE_CLAP_AT(Process, in_events, 48);
LATHE_CLAP_AT(Process, out_events, 56);

static_assert(sizeof(Host) == 88);
LATHE_CLAP_AT(Host, clap_version, 0);
LATHE_CLAP_AT(Host, host_data, 16);
LATHE_CLAP_AT(Host, name, 24);
LATHE_CLAP_AT(Host, vendor, 32);
LATHE_CLAP_AT(Host, url, 40);
LATHE_CLAP_AT(Host, version, 48);
LATHE_CLAP_AT(Host, get_extension, 56);
LATHE_CLAP_AT(Host, request_restart, 64);
LATHE_CLAP_AT(Host, request_process, 72);
LATHE_CLAP_AT(Host, request_callback, 80);

static_assert(sizeof(PluginDescriptor) == 88);
LATHE_CLAP_AT(PluginDescriptor, clap_version, 0);
LATHE_CLAP_AT(PluginDescriptor, id, 16);
LATHE_CLAP_AT(PluginDescriptor, name, 24);
LATHE_CLAP_AT(PluginDescriptor, vendor, 32);
LATHE_CLAP_AT(PluginDescriptor, url, 40);
LATHE_CLAP_AT(PluginDescriptor, manual_url, 48);
LATHE_CLAP_AT(PluginDescriptor, support_url, 56);
LATHE_CLAP_AT(PluginDescriptor, version, 64);
LATHE_CLAP_AT(PluginDescriptor, description, 72);
LATHE_CLAP_AT(PluginDescriptor, features, 80);

// Twelve pointers of 8 bytes. A slot added or removed in the middle would make a host call the
// wrong function.
static_assert(sizeof(Plugin) == 96);
LATHE_CLAP_AT(Plugin, desc, 0);
LATHE_CLAP_AT(Plugin, plugin_data, 8);
LATHE_CLAP_AT(Plugin, init, 16);
LATHE_CLAP_AT(Plugin, destroy, 24);
LATHE_CLAP_AT(Plugin, activate, 32);
LATHE_CLAP_AT(Plugin, deactivate, 40);
LATHE_CLAP_AT(Plugin, start_processing, 48);
LATHE_CLAP_AT(Plugin, stop_processing, 56);
LATHE_CLAP_AT(Plugin, reset, 64);
LATHE_CLAP_AT(Plugin, process, 72);
LATHE_CLAP_AT(Plugin, get_extension, 80);
LATHE_CLAP_AT(Plugin, on_main_thread, 88);

static_assert(sizeof(PluginFactory) == 24);
LATHE_CLAP_AT(PluginFactory, get_plugin_count, 0);
LATHE_CLAP_AT(PluginFactory, get_plugin_descriptor, 8);
LATHE_CLAP_AT(PluginFactory, create_plugin, 16);

static_assert(sizeof(PluginEntry) == 40);
LATHE_CLAP_AT(PluginEntry, clap_version, 0);
LATHE_CLAP_AT(PluginEntry, init, 16);
LATHE_CLAP_AT(PluginEntry, deinit, 24);
LATHE_CLAP_AT(PluginEntry, get_factory, 32);

// The last member ends at 284, and 8-byte alignment rounds the size up to 288. The size matters
// because the caller allocates this record.
static_assert(sizeof(AudioPortInfo) == 288);
LATHE_CLAP_AT(AudioPortInfo, id, 0);
LATHE_CLAP_AT(AudioPortInfo, name, 4);
LATHE_CLAP_AT(AudioPortInfo, flags, 260);
LATHE_CLAP_AT(AudioPortInfo, channel_count, 264);
LATHE_CLAP_AT(AudioPortInfo, port_type, 272);
LATHE_CLAP_AT(AudioPortInfo, in_place_pair, 280);
static_assert(sizeof(PluginAudioPorts) == 16);
LATHE_CLAP_AT(PluginAudioPorts, count, 0);
LATHE_CLAP_AT(PluginAudioPorts, get, 8);

static_assert(sizeof(AudioPortsConfig) == 304);
LATHE_CLAP_AT(AudioPortsConfig, id, 0);
LATHE_CLAP_AT(AudioPortsConfig, name, 4);
LATHE_CLAP_AT(AudioPortsConfig, input_port_count, 260);
LATHE_CLAP_AT(AudioPortsConfig, output_port_count, 264);
LATHE_CLAP_AT(AudioPortsConfig, has_main_input, 268);
LATHE_CLAP_AT(AudioPortsConfig, main_input_channel_count, 272);
LATHE_CLAP_AT(AudioPortsConfig, main_input_port_type, 280);
LATHE_CLAP_AT(AudioPortsConfig, has_main_output, 288);
LATHE_CLAP_AT(AudioPortsConfig, main_output_channel_count, 292);
LATHE_CLAP_AT(AudioPortsConfig, main_output_port_type, 296);
static_assert(sizeof(PluginAudioPortsConfig) == 24);
LATHE_CLAP_AT(PluginAudioPortsConfig, count, 0);
LATHE_CLAP_AT(PluginAudioPortsConfig, get, 8);
LATHE_CLAP_AT(PluginAudioPortsConfig, select, 16);

static_assert(sizeof(PluginLatency) == 8);
LATHE_CLAP_AT(PluginLatency, get, 0);

// Two 4-byte fields and a pointer fill 16 bytes, then 256 + 1024 bytes of text end at 1296,
// already aligned for the three doubles.
static_assert(sizeof(ParamInfo) == 1320);
LATHE_CLAP_AT(ParamInfo, id, 0);
LATHE_CLAP_AT(ParamInfo, flags, 4);
LATHE_CLAP_AT(ParamInfo, cookie, 8);
LATHE_CLAP_AT(ParamInfo, name, 16);
LATHE_CLAP_AT(ParamInfo, module, 272);
LATHE_CLAP_AT(ParamInfo, min_value, 1296);
LATHE_CLAP_AT(ParamInfo, max_value, 1304);
LATHE_CLAP_AT(ParamInfo, default_value, 1312);
static_assert(sizeof(PluginParams) == 48);
LATHE_CLAP_AT(PluginParams, count, 0);
LATHE_CLAP_AT(PluginParams, get_info, 8);
LATHE_CLAP_AT(PluginParams, get_value, 16);
LATHE_CLAP_AT(PluginParams, value_to_text, 24);
LATHE_CLAP_AT(PluginParams, text_to_value, 32);
LATHE_CLAP_AT(PluginParams, flush, 40);

static_assert(sizeof(RemoteControlsPage) == 552);
LATHE_CLAP_AT(RemoteControlsPage, section_name, 0);
LATHE_CLAP_AT(RemoteControlsPage, page_id, 256);
LATHE_CLAP_AT(RemoteControlsPage, page_name, 260);
LATHE_CLAP_AT(RemoteControlsPage, param_ids, 516);
LATHE_CLAP_AT(RemoteControlsPage, is_for_preset, 548);
static_assert(sizeof(PluginRemoteControls) == 16);
LATHE_CLAP_AT(PluginRemoteControls, count, 0);
LATHE_CLAP_AT(PluginRemoteControls, get, 8);

static_assert(sizeof(PluginRender) == 16);
LATHE_CLAP_AT(PluginRender, has_hard_realtime_requirement, 0);
LATHE_CLAP_AT(PluginRender, set, 8);

static_assert(sizeof(PluginState) == 16);
LATHE_CLAP_AT(PluginState, save, 0);
LATHE_CLAP_AT(PluginState, load, 8);

static_assert(sizeof(PluginTail) == 8);
LATHE_CLAP_AT(PluginTail, get, 0);

static_assert(sizeof(Window) == 16);
LATHE_CLAP_AT(Window, api, 0);
// Checking one union member is enough, since the members of a union start at the same address.
LATHE_CLAP_AT(Window, x11, 8);
// Three bools take bytes 0 to 2, and one byte of padding aligns the width at 4.
static_assert(sizeof(GuiResizeHints) == 12);
LATHE_CLAP_AT(GuiResizeHints, can_resize_horizontally, 0);
LATHE_CLAP_AT(GuiResizeHints, can_resize_vertically, 1);
LATHE_CLAP_AT(GuiResizeHints, preserve_aspect_ratio, 2);
LATHE_CLAP_AT(GuiResizeHints, aspect_ratio_width, 4);
LATHE_CLAP_AT(GuiResizeHints, aspect_ratio_height, 8);
static_assert(sizeof(PluginGui) == 120);
LATHE_CLAP_AT(PluginGui, is_api_supported, 0);
LATHE_CLAP_AT(PluginGui, get_preferred_api, 8);
LATHE_CLAP_AT(PluginGui, create, 16);
LATHE_CLAP_AT(PluginGui, destroy, 24);
LATHE_CLAP_AT(PluginGui, set_scale, 32);
LATHE_CLAP_AT(PluginGui, get_size, 40);
LATHE_CLAP_AT(PluginGui, can_resize, 48);
LATHE_CLAP_AT(PluginGui, get_resize_hints, 56);
LATHE_CLAP_AT(PluginGui, adjust_size, 64);
LATHE_CLAP_AT(PluginGui, set_size, 72);
LATHE_CLAP_AT(PluginGui, set_parent, 80);
LATHE_CLAP_AT(PluginGui, set_transient, 88);
LATHE_CLAP_AT(PluginGui, suggest_title, 96);
LATHE_CLAP_AT(PluginGui, show, 104);
LATHE_CLAP_AT(PluginGui, hide, 112);

static_assert(sizeof(PluginTimerSupport) == 8);
LATHE_CLAP_AT(PluginTimerSupport, on_timer, 0);
static_assert(sizeof(PluginPosixFdSupport) == 8);
LATHE_CLAP_AT(PluginPosixFdSupport, on_fd, 0);

static_assert(sizeof(HostLog) == 8);
LATHE_CLAP_AT(HostLog, log, 0);
static_assert(sizeof(HostLatency) == 8);
LATHE_CLAP_AT(HostLatency, changed, 0);
static_assert(sizeof(HostParams) == 24);
LATHE_CLAP_AT(HostParams, rescan, 0);
LATHE_CLAP_AT(HostParams, clear, 8);
LATHE_CLAP_AT(HostParams, request_flush, 16);
static_assert(sizeof(HostThreadCheck) == 16);
LATHE_CLAP_AT(HostThreadCheck, is_main_thread, 0);
LATHE_CLAP_AT(HostThreadCheck, is_audio_thread, 8);
static_assert(sizeof(HostTimerSupport) == 16);
LATHE_CLAP_AT(HostTimerSupport, register_timer, 0);
LATHE_CLAP_AT(HostTimerSupport, unregister_timer, 8);
static_assert(sizeof(HostPosixFdSupport) == 24);
LATHE_CLAP_AT(HostPosixFdSupport, register_fd, 0);
LATHE_CLAP_AT(HostPosixFdSupport, modify_fd, 8);
LATHE_CLAP_AT(HostPosixFdSupport, unregister_fd, 16);
static_assert(sizeof(HostGui) == 40);
LATHE_CLAP_AT(HostGui, resize_hints_changed, 0);
LATHE_CLAP_AT(HostGui, request_resize, 8);
LATHE_CLAP_AT(HostGui, request_show, 16);
LATHE_CLAP_AT(HostGui, request_hide, 24);
LATHE_CLAP_AT(HostGui, closed, 32);

#undef LATHE_CLAP_AT

}  // namespace lathe::clap
