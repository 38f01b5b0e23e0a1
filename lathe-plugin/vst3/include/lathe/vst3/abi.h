/*
 * Lets code call VST3 interfaces, and be called through them, without any other VST3 header. A
 * caller reads the table pointer at the start of an object, picks a function by its fixed slot and
 * passes the same interface pointer back as the first argument. Other interfaces of the object are
 * reached through query_interface with one of the 16-byte ids, and larger arguments travel as
 * plain records. Apart from building and comparing ids there is no behaviour here, only layout, so
 * a member that is added or moved stops the build at the checks near the end.
 */
#pragma once
// Our declarations of the VST3 binary interface, limited to what the plug-in
// and our test host use. A VST3 interface pointer points at an object whose
// first member points at a table of functions; on Linux x86-64 the table is
// the C++ virtual table of the interface, so its slots are plain System V
// functions taking the interface pointer first. Each table below is a struct
// of function pointers, a derived interface's table starting with its base's,
// and every slot, record size and member offset is pinned by a static_assert.
// Interface ids are written in the byte order of non-Windows platforms (each
// of the four 32-bit words most significant byte first). Names follow our own
// style; only the layouts, the ids and the numeric constants are the ABI's.
//
// Section index: basic types and results; interface ids; records; FUnknown
// and the factory; component and processor; controller and its companions;
// host side; editor view and the Linux run loop; layout checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lathe::vst3 {

// ---- basic types and results ----------------------------------------------------

using TResult = std::int32_t;
// Zero is success, so compare a result with this constant; used as a truth value, invalid_argument
// would read as true and success as false.
inline constexpr TResult result_ok = 0;
inline constexpr TResult result_false = 1;
inline constexpr TResult invalid_argument = 2;
inline constexpr TResult not_implemented = 3;
// Negative, unlike the other failures here, so a test for results above zero would miss it.
inline constexpr TResult no_interface = -1;

using TBool = std::uint8_t;
using Char16 = char16_t;
// Counted in UTF-16 units with the terminating zero included: 127 units of text at most, and 256
// bytes inside a record.
inline constexpr std::size_t string128_units = 128;
using String128 = Char16[string128_units];
using ParamId = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using UnitId = std::int32_t;
using ProgramListId = std::int32_t;

// Class and interface ids travel as pointers to 16 bytes.
using Tuid = std::array<char, 16>;

// Shifts by 24, 16, 8 and 0 take each word from its top byte down, whatever the byte order of the
// processor: 0x22888DDB becomes 22 88 8D DB. Copying the words straight from memory on x86-64
// would give DB 8D 88 22, which no host would recognise.
constexpr Tuid make_tuid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    Tuid id{};
    const std::uint32_t words[] = {a, b, c, d};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t i = 0; i < 4; ++i) id[w * 4 + i] = static_cast<char>(words[w] >> (24 - 8 * i));
    }
    return id;
}

// A byte comparison and not a string one, because ids contain zero bytes; iid::unknown starts with
// eight of them. The pointer must lead to 16 readable bytes, so null has to be ruled out before
// the call.
inline bool same_tuid(const char* bytes, const Tuid& id) noexcept {
    return std::memcmp(bytes, id.data(), id.size()) == 0;
}

// Media types, directions and bus types.
inline constexpr std::int32_t media_audio = 0;
// Media type and direction are neighbouring int32 arguments of get_bus_count, get_bus_info and
// activate_bus, and both use 0 and 1, so the compiler accepts them in the wrong order.
inline constexpr std::int32_t media_event = 1;
inline constexpr std::int32_t direction_input = 0;
inline constexpr std::int32_t direction_output = 1;
inline constexpr std::int32_t bus_main = 0;
// A bit for BusInfo::flags, whereas bus_main above is a plain value for bus_type.
inline constexpr std::uint32_t bus_default_active = 1u << 0;

// An arrangement has one bit per speaker, so the number of set bits is the channel count: one
// here, two for stereo. Mono is a speaker of its own and not the left one alone, so 0x1 is not
// mono.
inline constexpr SpeakerArrangement speaker_mono = 1ull << 19;
inline constexpr SpeakerArrangement speaker_stereo = 0x3;  // left and right

// The symbolic sample size decides which member of the union in AudioBusBuffers holds the channel
// pointers.
inline constexpr std::int32_t sample_32 = 0;
inline constexpr std::int32_t sample_64 = 1;

// ParameterInfo flags.
inline constexpr std::int32_t param_can_automate = 1 << 0;
// Flags are joined with bitwise or. They are not consecutive, as the next one is bit 3, so a value
// cannot be found by counting on.
inline constexpr std::int32_t param_is_read_only = 1 << 1;
inline constexpr std::int32_t param_is_list = 1 << 3;
inline constexpr std::int32_t param_is_hidden = 1 << 4;
// Bit 16 is 65536, too large for a 16-bit integer; the flags have to stay 32 bits wide wherever
// they are passed on.
inline constexpr std::int32_t param_is_bypass = 1 << 16;

// Zero is a real unit, the root. "None" is -1, both for a parent and for a program list, so a
// zeroed UnitInfo does not mean "no parent".
inline constexpr UnitId root_unit_id = 0;
inline constexpr UnitId no_parent_unit_id = -1;
inline constexpr ProgramListId no_program_list_id = -1;

// restartComponent flags.
inline constexpr std::int32_t restart_param_values_changed = 1 << 2;
// Can be joined with the flag above for a single restart_component call: 4 | 8 = 12.
inline constexpr std::int32_t restart_latency_changed = 1 << 3;

// PFactoryInfo flags and class flags.
inline constexpr std::int32_t factory_unicode = 1 << 4;
// Belongs in class_flags of ClassInfo2 and ClassInfoW; the older ClassInfo has no field for it.
// factory_unicode goes into FactoryInfo::flags instead.
inline constexpr std::uint32_t class_simple_mode_supported = 1u << 1;
// The largest int32, used as a class's cardinality to say that the number of instances has no
// limit.
inline constexpr std::int32_t many_instances = 0x7fffffff;

// IProcessContextRequirements flags.
inline constexpr std::uint32_t need_project_time_music = 1u << 2;
// These bits are joined into the result of get_process_context_requirements. Bits 5, 8 and 9 are
// skipped, so the shifts are not a running count.
inline constexpr std::uint32_t need_bar_position_music = 1u << 3;
inline constexpr std::uint32_t need_cycle_music = 1u << 4;
inline constexpr std::uint32_t need_tempo = 1u << 6;
inline constexpr std::uint32_t need_time_signature = 1u << 7;
inline constexpr std::uint32_t need_transport_state = 1u << 10;

// IBStream seek modes.
inline constexpr std::int32_t seek_set = 0;
// The three modes have the same numbers as SEEK_SET, SEEK_CUR and SEEK_END on Linux.
inline constexpr std::int32_t seek_cur = 1;
inline constexpr std::int32_t seek_end = 2;

// Host and plug-in are separate binaries with their own copies of such strings, so compare the
// characters and not the addresses. With its terminator this one takes 19 of the 32 bytes of a
// category field.
inline constexpr char audio_module_class[] = "Audio Module Class";
inline constexpr char view_type_editor[] = "editor";
// With this type, the parent given to attached is an X11 window id carried in a pointer, not an
// address to follow.
inline constexpr char platform_x11_embed_window[] = "X11EmbedWindowID";

// ---- interface ids ------------------------------------------------------------------

namespace iid {
// Each interface table here starts with the three functions of UnknownTable, so a pointer to any
// of an object's interfaces can serve for this id. By COM's identity rule an object should give
// the same pointer each time.
inline constexpr Tuid unknown = make_tuid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Tuid plugin_base = make_tuid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
// The tables behind the three factory ids extend one another from the front, so a factory with the
// longest table can answer all three ids with one pointer.
inline constexpr Tuid plugin_factory = make_tuid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Tuid plugin_factory2 = make_tuid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Tuid plugin_factory3 = make_tuid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Tuid component = make_tuid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
// The processor's table is unrelated to the component's beyond the first three slots. Getting from
// one to the other takes query_interface; a cast would call the wrong functions.
inline constexpr Tuid audio_processor = make_tuid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Tuid edit_controller = make_tuid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Tuid midi_mapping = make_tuid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Tuid note_expression_controller =
    make_tuid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
inline constexpr Tuid process_context_requirements =
    make_tuid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Tuid unit_info = make_tuid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
// An id without a table in this header: it can be recognised in query_interface, but not called
// through these declarations.
inline constexpr Tuid connection_point = make_tuid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Tuid component_handler = make_tuid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Tuid bstream = make_tuid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Tuid parameter_changes = make_tuid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Tuid param_value_queue = make_tuid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Tuid host_application = make_tuid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Tuid plug_view = make_tuid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Tuid plug_frame = make_tuid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Tuid run_loop = make_tuid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
// This and timer_handler are implemented by the side that registers with the run loop, and the
// host calls them back.
inline constexpr Tuid event_handler = make_tuid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Tuid timer_handler = make_tuid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
}  // namespace iid

// ---- records ------------------------------------------------------------------------

struct FactoryInfo {
    // Text is stored inside the record, so it has to be cut to fit with its terminator, here 63
    // bytes, and there is nothing to free.
    char vendor[64];
    char url[256];
    char email[128];
    // 64 + 256 + 128 = 448 is a multiple of 4, so no padding comes before this field.
    std::int32_t flags;
};

struct ClassInfo {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};

// The first 116 bytes match ClassInfo field by field; the rest adds 4 + 128 + 3 * 64 bytes, giving
// 440.
struct ClassInfo2 {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t class_flags;
    char sub_categories[128];
    char vendor[64];
    char version[64];
    char sdk_version[64];
};

// Only four texts are UTF-16; category and sub_categories remain bytes. Each wide text takes 128
// bytes instead of 64, so class_flags moves from 116 to 180 and a ClassInfo2 cannot be reused as
// this record.
struct ClassInfoW {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    Char16 name[64];
    std::uint32_t class_flags;
    char sub_categories[128];
    Char16 vendor[64];
    Char16 version[64];
    Char16 sdk_version[64];
};

struct BusInfo {
    std::int32_t media_type;
    std::int32_t direction;
    std::int32_t channel_count;
    // Lies inside the record from byte 12 to 268, so writing more than 128 units would run into
    // bus_type.
    String128 name;
    std::int32_t bus_type;
    std::uint32_t flags;
};

struct RoutingInfo {
    std::int32_t media_type;
    std::int32_t bus_index;
    std::int32_t channel;
};

struct ParameterInfo {
    // Later calls name a parameter by this id; the index given to get_parameter_info serves for
    // listing alone.
    ParamId id;
    String128 title;
    String128 short_title;
    String128 units;
    // Counts steps and not choices: 0 is continuous, 1 a switch, and a list of three choices has
    // 2, with normalised values 0, 0.5 and 1.
    std::int32_t step_count;
    // In the normalised range 0..1, not in plain units. It starts at 4 + 3 * 256 + 4 = 776, a
    // multiple of 8, so no padding is needed.
    ParamValue default_normalized_value;
    UnitId unit_id;
    std::int32_t flags;
};

// The three int32 fields end at 12, and 4 bytes of padding bring sample_rate to 16, the next
// multiple of 8.
struct ProcessSetup {
    std::int32_t process_mode;
    std::int32_t symbolic_sample_size;
    // An upper bound: the num_samples of a single block may be smaller.
    std::int32_t max_samples_per_block;
    double sample_rate;
};

struct AudioBusBuffers {
    // Also the length of the pointer array below. Padding follows up to byte 8, where the 64-bit
    // flags are aligned.
    std::int32_t num_channels;
    // One bit per channel, starting with the lowest, so 0x3 marks both channels of a stereo bus as
    // silent.
    std::uint64_t silence_flags;
    // Both names refer to the same pointer at byte 16. Reading the one that does not match
    // symbolic_sample_size would take floats for doubles or the reverse.
    union {
        float** channel_buffers32;
        double** channel_buffers64;
    };
};

// Declared early because ProcessData holds a pointer to it, and a pointer needs no complete type;
// the definition follows on the host side.
struct ParameterChanges;
struct EventList;
struct ProcessContext;  // read by nobody here; only its pointer travels

// Five int32 fields end at 20, padding takes the first pointer to 24, and seven pointers of 8
// bytes fill the record up to 80.
struct ProcessData {
    std::int32_t process_mode;
    std::int32_t symbolic_sample_size;
    // A host may pass zero here just to deliver parameter changes, so the queues have to be read
    // even when there is no audio.
    std::int32_t num_samples;
    std::int32_t num_inputs;
    std::int32_t num_outputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    ParameterChanges* input_parameter_changes;
    ParameterChanges* output_parameter_changes;
    EventList* input_events;
    EventList* output_events;
    ProcessContext* process_context;
};

// The name splits the ids: two of them in the first 8 bytes, 256 bytes of text, then the program
// list at 264.
struct UnitInfo {
    UnitId id;
    UnitId parent_unit_id;
    String128 name;
    ProgramListId program_list_id;
};

struct ProgramListInfo {
    ProgramListId id;
    String128 name;
    std::int32_t program_count;
};

// Edges and not a size: width is right - left and height is bottom - top. A view of 520 by 470 at
// the origin is {0, 0, 520, 470}.
struct ViewRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct NoteExpressionTypeInfo;  // never filled here: the plug-in has no note expressions

// ---- FUnknown and the factory -------------------------------------------------------

// Every function takes the interface pointer it was called through as `self`.
struct UnknownTable {
    // On success obj receives a pointer that carries a reference, which the caller must release.
    // It can differ from self, since each interface of an object points at a table of its own.
    TResult (*query_interface)(void* self, const char* iid, void** obj);
    std::uint32_t (*add_ref)(void* self);
    // The object may be gone once this returns, so self must not be used afterwards unless another
    // reference is held.
    std::uint32_t (*release)(void* self);
};

// What an interface pointer points at: an object starting with its table.
template <class Table>
struct Interface {
    // An implementation keeps this pointer at the very address it hands out and finds its own
    // object from self. The table is const and the same for all instances of a class, so it can be
    // static.
    const Table* table;
};
using Unknown = Interface<UnknownTable>;

// Embedding the base table as the first member gives its functions slots 0 to 2, so the factory's
// own begin at 3. Derived tables below all work this way.
struct PluginFactoryTable {
    UnknownTable unknown;
    TResult (*get_factory_info)(void* self, FactoryInfo* info);
    std::int32_t (*count_classes)(void* self);
    TResult (*get_class_info)(void* self, std::int32_t index, ClassInfo* info);
    // Both ids are 16 raw bytes and not text: cid chooses the class, iid the interface returned
    // through obj.
    TResult (*create_instance)(void* self, const char* cid, const char* iid, void** obj);
};

// Adds one slot behind the seven of the older table, so a host that knows only the older one can
// use the same pointer.
struct PluginFactory2Table {
    PluginFactoryTable factory;
    TResult (*get_class_info2)(void* self, std::int32_t index, ClassInfo2* info);
};

struct PluginFactory3Table {
    PluginFactory2Table factory2;
    TResult (*get_class_info_unicode)(void* self, std::int32_t index, ClassInfoW* info);
    // The context comes as a bare Unknown; a caller wanting HostApplicationTable has to ask it
    // through query_interface.
    TResult (*set_host_context)(void* self, Unknown* context);
};
using PluginFactory = Interface<PluginFactoryTable>;
using PluginFactory3 = Interface<PluginFactory3Table>;

// ---- component and processor ----------------------------------------------------

struct BStream;

// The common head of ComponentTable and EditControllerTable, which is why the own functions of
// both begin at slot 5.
struct PluginBaseTable {
    UnknownTable unknown;
    TResult (*initialize)(void* self, Unknown* context);
    TResult (*terminate)(void* self);
};

struct ComponentTable {
    PluginBaseTable base;
    TResult (*get_controller_class_id)(void* self, char* class_id);
    TResult (*set_io_mode)(void* self, std::int32_t mode);
    // Returns the count itself and not a TResult. Indices for get_bus_info and activate_bus run
    // from 0 to one less than this, separately for each pair of type and dir.
    std::int32_t (*get_bus_count)(void* self, std::int32_t type, std::int32_t dir);
    TResult (*get_bus_info)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus);
    TResult (*get_routing_info)(void* self, RoutingInfo* in_info, RoutingInfo* out_info);
    TResult (*activate_bus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, TBool state);
    TResult (*set_active)(void* self, TBool state);
    // EditControllerTable has functions of the same names in slots 6 and 7, whereas these are 12
    // and 13. Component state and controller state are also separate data, so the two pairs are
    // not interchangeable.
    TResult (*set_state)(void* self, BStream* state);
    TResult (*get_state)(void* self, BStream* state);
};
using Component = Interface<ComponentTable>;

// Extends UnknownTable directly, without initialize and terminate, so its own functions start at
// slot 3. Those two calls go through the component.
struct AudioProcessorTable {
    UnknownTable unknown;
    // Each array element describes a whole bus as a set of speaker bits; the counts are numbers of
    // buses, not of channels.
    TResult (*set_bus_arrangements)(void* self, SpeakerArrangement* inputs, std::int32_t num_ins,
                                    SpeakerArrangement* outputs, std::int32_t num_outs);
    TResult (*get_bus_arrangement)(void* self, std::int32_t dir, std::int32_t index, SpeakerArrangement* arr);
    TResult (*can_process_sample_size)(void* self, std::int32_t symbolic_sample_size);
    // There is no TResult, so failure cannot be reported. When the value changes, the host learns
    // of it through restart_latency_changed.
    std::uint32_t (*get_latency_samples)(void* self);
    // Has to come before process, which works with the sample size, block bound and rate given
    // here.
    TResult (*setup_processing)(void* self, ProcessSetup* setup);
    TResult (*set_processing)(void* self, TBool state);
    TResult (*process)(void* self, ProcessData* data);
    std::uint32_t (*get_tail_samples)(void* self);
};
using AudioProcessor = Interface<AudioProcessorTable>;

// ---- controller and its companions ------------------------------------------------

struct PlugViewTable;
using PlugView = Interface<PlugViewTable>;
// Declared early so that set_component_handler can name its pointer type. Interface holds just a
// pointer to its table, so the table may still be incomplete.
struct ComponentHandlerTable;
using ComponentHandler = Interface<ComponentHandlerTable>;

struct EditControllerTable {
    PluginBaseTable base;
    // Passes the component's saved state to the controller so that both show the same values;
    // set_state below is for the controller's own data.
    TResult (*set_component_state)(void* self, BStream* state);
    TResult (*set_state)(void* self, BStream* state);
    TResult (*get_state)(void* self, BStream* state);
    std::int32_t (*get_parameter_count)(void* self);
    TResult (*get_parameter_info)(void* self, std::int32_t index, ParameterInfo* info);
    // The bare pointer carries no length: the caller provides a String128, so at most 127 units
    // and a terminator may be written.
    TResult (*get_param_string_by_value)(void* self, ParamId id, ParamValue normalized, Char16* string);
    TResult (*get_param_value_by_string)(void* self, ParamId id, const Char16* string, ParamValue* normalized);
    // This conversion, its inverse and get_param_normalized return the value itself, so an unknown
    // id cannot be reported as an error.
    ParamValue (*normalized_param_to_plain)(void* self, ParamId id, ParamValue normalized);
    ParamValue (*plain_param_to_normalized)(void* self, ParamId id, ParamValue plain);
    ParamValue (*get_param_normalized)(void* self, ParamId id);
    TResult (*set_param_normalized)(void* self, ParamId id, ParamValue value);
    TResult (*set_component_handler)(void* self, ComponentHandler* handler);
    // The view is returned directly, null meaning that there is none for this name. The caller
    // takes over one reference.
    PlugView* (*create_view)(void* self, const char* name);
};
using EditController = Interface<EditControllerTable>;

struct MidiMappingTable {
    UnknownTable unknown;
    TResult (*get_midi_controller_assignment)(void* self, std::int32_t bus_index, std::int16_t channel,
                                              std::int16_t controller, ParamId* id);
};

// The slots can be declared although NoteExpressionTypeInfo has no definition here, since it is
// used only through a pointer.
struct NoteExpressionControllerTable {
    UnknownTable unknown;
    std::int32_t (*get_note_expression_count)(void* self, std::int32_t bus_index, std::int16_t channel);
    TResult (*get_note_expression_info)(void* self, std::int32_t bus_index, std::int16_t channel,
                                        std::int32_t index, NoteExpressionTypeInfo* info);
    TResult (*get_note_expression_string_by_value)(void* self, std::int32_t bus_index, std::int16_t channel,
                                                   std::uint32_t id, double value, Char16* string);
    TResult (*get_note_expression_value_by_string)(void* self, std::int32_t bus_index, std::int16_t channel,
                                                   std::uint32_t id, const Char16* string, double* value);
};

struct ProcessContextRequirementsTable {
    UnknownTable unknown;
    // Returns the need_ bits joined together; zero says that nothing in the process context is
    // required.
    std::uint32_t (*get_process_context_requirements)(void* self);
};

struct UnitInfoTable {
    UnknownTable unknown;
    std::int32_t (*get_unit_count)(void* self);
    TResult (*get_unit_info)(void* self, std::int32_t index, UnitInfo* info);
    std::int32_t (*get_program_list_count)(void* self);
    TResult (*get_program_list_info)(void* self, std::int32_t index, ProgramListInfo* info);
    TResult (*get_program_name)(void* self, ProgramListId list, std::int32_t index, Char16* name);
    TResult (*get_program_info)(void* self, ProgramListId list, std::int32_t index, const char* attribute,
                                Char16* value);
    TResult (*has_program_pitch_names)(void* self, ProgramListId list, std::int32_t index);
    TResult (*get_program_pitch_name)(void* self, ProgramListId list, std::int32_t index, std::int16_t pitch,
                                      Char16* name);
    UnitId (*get_selected_unit)(void* self);
    TResult (*select_unit)(void* self, UnitId id);
    TResult (*get_unit_by_bus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t bus_index,
                               std::int32_t channel, UnitId* unit);
    TResult (*set_unit_program_data)(void* self, std::int32_t list_or_unit, std::int32_t index, BStream* data);
};

// ---- host side ----------------------------------------------------------------------

struct ComponentHandlerTable {
    UnknownTable unknown;
    // begin_edit, one or more perform_edit calls and end_edit with the same id make up one
    // gesture, which lets a host record it as a single change. The value passed in between is
    // normalised.
    TResult (*begin_edit)(void* self, ParamId id);
    TResult (*perform_edit)(void* self, ParamId id, ParamValue normalized);
    TResult (*end_edit)(void* self, ParamId id);
    TResult (*restart_component)(void* self, std::int32_t flags);
};

struct BStreamTable {
    UnknownTable unknown;
    // The number of bytes delivered comes back separately and may be smaller than requested, so a
    // reader should repeat the call until nothing more arrives. The int32 length limits one call
    // to 2147483647 bytes.
    TResult (*read)(void* self, void* buffer, std::int32_t num_bytes, std::int32_t* num_bytes_read);
    // The buffer is not const although writing only reads from it, so a caller holding const data
    // needs a const_cast.
    TResult (*write)(void* self, void* buffer, std::int32_t num_bytes, std::int32_t* num_bytes_written);
    TResult (*seek)(void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result);
    TResult (*tell)(void* self, std::int64_t* pos);
};
// A struct of its own and not an alias, because the earlier declaration "struct BStream" could not
// be completed by an alias. It adds no member, so it is still just the table pointer.
struct BStream : Interface<BStreamTable> {};

struct ParamValueQueueTable {
    UnknownTable unknown;
    ParamId (*get_parameter_id)(void* self);
    std::int32_t (*get_point_count)(void* self);
    // The offset counts samples from the start of the current block, and the value is normalised.
    TResult (*get_point)(void* self, std::int32_t index, std::int32_t* sample_offset, ParamValue* value);
    TResult (*add_point)(void* self, std::int32_t sample_offset, ParamValue value, std::int32_t* index);
};
using ParamValueQueue = Interface<ParamValueQueueTable>;

// Holds one queue per changed parameter. Its get_parameter_count is the number of these queues,
// not the number of parameters as in EditControllerTable.
struct ParameterChangesTable {
    UnknownTable unknown;
    std::int32_t (*get_parameter_count)(void* self);
    ParamValueQueue* (*get_parameter_data)(void* self, std::int32_t index);
    ParamValueQueue* (*add_parameter_data)(void* self, const ParamId* id, std::int32_t* index);
};
// Derived for the same reason as BStream: ProcessData has already used the name as a struct.
struct ParameterChanges : Interface<ParameterChangesTable> {};

struct HostApplicationTable {
    UnknownTable unknown;
    TResult (*get_name)(void* self, Char16* name);
    // Takes its ids as non-const pointers, unlike the function of the same name in
    // PluginFactoryTable, and sits in slot 4 instead of 6.
    TResult (*create_instance)(void* self, char* cid, char* iid, void** obj);
};

// ---- editor view and the Linux run loop -------------------------------------------

struct PlugFrameTable;
using PlugFrame = Interface<PlugFrameTable>;

struct PlugViewTable {
    UnknownTable unknown;
    TResult (*is_platform_type_supported)(void* self, const char* type);
    TResult (*attached)(void* self, void* parent, const char* type);
    TResult (*removed)(void* self);
    // The float travels in a floating-point register. Declared as an integer it would still pass
    // the layout checks, which see slots and not signatures, yet the value received would be
    // wrong.
    TResult (*on_wheel)(void* self, float distance);
    TResult (*on_key_down)(void* self, Char16 key, std::int16_t key_code, std::int16_t modifiers);
    TResult (*on_key_up)(void* self, Char16 key, std::int16_t key_code, std::int16_t modifiers);
    TResult (*get_size)(void* self, ViewRect* size);
    TResult (*on_size)(void* self, ViewRect* new_size);
    TResult (*on_focus)(void* self, TBool state);
    // Besides resize_view, the frame is where a Linux view asks for the run loop, through
    // query_interface with iid::run_loop.
    TResult (*set_frame)(void* self, PlugFrame* frame);
    TResult (*can_resize)(void* self);
    TResult (*check_size_constraint)(void* self, ViewRect* rect);
};

struct PlugFrameTable {
    UnknownTable unknown;
    // The request starts at the view, which passes itself along; the host answers by calling
    // on_size on that view.
    TResult (*resize_view)(void* self, PlugView* view, ViewRect* new_size);
};

struct EventHandlerTable {
    UnknownTable unknown;
    // The descriptor is passed back, so one handler can serve several and tell them apart.
    void (*on_fd_is_set)(void* self, int fd);
};
using EventHandler = Interface<EventHandlerTable>;

struct TimerHandlerTable {
    UnknownTable unknown;
    void (*on_timer)(void* self);
};
using TimerHandler = Interface<TimerHandlerTable>;

struct RunLoopTable {
    UnknownTable unknown;
    TResult (*register_event_handler)(void* self, EventHandler* handler, int fd);
    // Takes the handler pointer alone, without the descriptor, so the caller must keep the pointer
    // it registered and keep the handler alive until this call.
    TResult (*unregister_event_handler)(void* self, EventHandler* handler);
    TResult (*register_timer)(void* self, TimerHandler* handler, std::uint64_t milliseconds);
    TResult (*unregister_timer)(void* self, TimerHandler* handler);
};
using RunLoop = Interface<RunLoopTable>;

// ---- layout checks (x86-64 System V) ------------------------------------------------

static_assert(sizeof(void*) == 8 && sizeof(Char16) == 2 && sizeof(TBool) == 1 && sizeof(int) == 4,
              "these declarations are for x86-64 Linux");

// Evaluated while compiling each source that includes the header. The offset is put in parentheses
// because the slot macro passes an expression, and the message names the member that moved.
#define LATHE_VST3_AT(type, member, offset) \
    static_assert(offsetof(type, member) == (offset), #type "::" #member " is misplaced")
// Slot n of a table: n function pointers before it.
#define LATHE_VST3_SLOT(table, member, n) LATHE_VST3_AT(table, member, (n) * 8)

// The size is checked along with the offsets, since offsets alone would not show bytes added after
// the last member.
static_assert(sizeof(FactoryInfo) == 452);
LATHE_VST3_AT(FactoryInfo, vendor, 0);
LATHE_VST3_AT(FactoryInfo, url, 64);
LATHE_VST3_AT(FactoryInfo, email, 320);
LATHE_VST3_AT(FactoryInfo, flags, 448);

static_assert(sizeof(ClassInfo) == 116);
LATHE_VST3_AT(ClassInfo, cid, 0);
LATHE_VST3_AT(ClassInfo, cardinality, 16);
LATHE_VST3_AT(ClassInfo, category, 20);
LATHE_VST3_AT(ClassInfo, name, 52);

static_assert(sizeof(ClassInfo2) == 440);
LATHE_VST3_AT(ClassInfo2, cid, 0);
LATHE_VST3_AT(ClassInfo2, cardinality, 16);
LATHE_VST3_AT(ClassInfo2, category, 20);
LATHE_VST3_AT(ClassInfo2, name, 52);
LATHE_VST3_AT(ClassInfo2, class_flags, 116);
LATHE_VST3_AT(ClassInfo2, sub_categories, 120);
LATHE_VST3_AT(ClassInfo2, vendor, 248);
LATHE_VST3_AT(ClassInfo2, version, 312);
LATHE_VST3_AT(ClassInfo2, sdk_version, 376);

static_assert(sizeof(ClassInfoW) == 696);
LATHE_VST3_AT(ClassInfoW, cid, 0);
LATHE_VST3_AT(ClassInfoW, cardinality, 16);
LATHE_VST3_AT(ClassInfoW, category, 20);
LATHE_VST3_AT(ClassInfoW, name, 52);
LATHE_VST3_AT(ClassInfoW, class_flags, 180);
LATHE_VST3_AT(ClassInfoW, sub_categories, 184);
LATHE_VST3_AT(ClassInfoW, vendor, 312);
LATHE_VST3_AT(ClassInfoW, version, 440);
LATHE_VST3_AT(ClassInfoW, sdk_version, 568);

static_assert(sizeof(BusInfo) == 276);
LATHE_VST3_AT(BusInfo, media_type, 0);
LATHE_VST3_AT(BusInfo, direction, 4);
LATHE_VST3_AT(BusInfo, channel_count, 8);
LATHE_VST3_AT(BusInfo, name, 12);
LATHE_VST3_AT(BusInfo, bus_type, 268);
LATHE_VST3_AT(BusInfo, flags, 272);

static_assert(sizeof(RoutingInfo) == 12);
LATHE_VST3_AT(RoutingInfo, media_type, 0);
LATHE_VST3_AT(RoutingInfo, bus_index, 4);
LATHE_VST3_AT(RoutingInfo, channel, 8);

// The three texts of 256 bytes each put the following offsets at 4, 260, 516 and 772.
static_assert(sizeof(ParameterInfo) == 792);
LATHE_VST3_AT(ParameterInfo, id, 0);
LATHE_VST3_AT(ParameterInfo, title, 4);
LATHE_VST3_AT(ParameterInfo, short_title, 260);
LATHE_VST3_AT(ParameterInfo, units, 516);
LATHE_VST3_AT(ParameterInfo, step_count, 772);
LATHE_VST3_AT(ParameterInfo, default_normalized_value, 776);
LATHE_VST3_AT(ParameterInfo, unit_id, 784);
LATHE_VST3_AT(ParameterInfo, flags, 788);

static_assert(sizeof(ProcessSetup) == 24);
LATHE_VST3_AT(ProcessSetup, process_mode, 0);
LATHE_VST3_AT(ProcessSetup, symbolic_sample_size, 4);
LATHE_VST3_AT(ProcessSetup, max_samples_per_block, 8);
LATHE_VST3_AT(ProcessSetup, sample_rate, 16);

static_assert(sizeof(AudioBusBuffers) == 24);
LATHE_VST3_AT(AudioBusBuffers, num_channels, 0);
LATHE_VST3_AT(AudioBusBuffers, silence_flags, 8);
// Both union members are checked, as code may reach the pointers through either name.
LATHE_VST3_AT(AudioBusBuffers, channel_buffers32, 16);
LATHE_VST3_AT(AudioBusBuffers, channel_buffers64, 16);

static_assert(sizeof(ProcessData) == 80);
LATHE_VST3_AT(ProcessData, process_mode, 0);
LATHE_VST3_AT(ProcessData, symbolic_sample_size, 4);
LATHE_VST3_AT(ProcessData, num_samples, 8);
LATHE_VST3_AT(ProcessData, num_inputs, 12);
LATHE_VST3_AT(ProcessData, num_outputs, 16);
LATHE_VST3_AT(ProcessData, inputs, 24);
LATHE_VST3_AT(ProcessData, outputs, 32);
LATHE_VST3_AT(ProcessData, input_parameter_changes, 40);
LATHE_VST3_AT(ProcessData, output_parameter_changes, 48);
LATHE_VST3_AT(ProcessData, input_events, 56);
LATHE_VST3_AT(ProcessData, output_events, 64);
LATHE_VST3_AT(ProcessData, process_context, 72);

static_assert(sizeof(UnitInfo) == 268);
LATHE_VST3_AT(UnitInfo, id, 0);
LATHE_VST3_AT(UnitInfo, parent_unit_id, 4);
LATHE_VST3_AT(UnitInfo, name, 8);
LATHE_VST3_AT(UnitInfo, program_list_id, 264);

static_assert(sizeof(ProgramListInfo) == 264);
LATHE_VST3_AT(ProgramListInfo, id, 0);
LATHE_VST3_AT(ProgramListInfo, name, 4);
LATHE_VST3_AT(ProgramListInfo, program_count, 260);

static_assert(sizeof(ViewRect) == 16);
LATHE_VST3_AT(ViewRect, left, 0);
LATHE_VST3_AT(ViewRect, top, 4);
LATHE_VST3_AT(ViewRect, right, 8);
LATHE_VST3_AT(ViewRect, bottom, 12);

// Confirms that deriving BStream and ParameterChanges has added nothing to the single pointer of
// Interface.
static_assert(sizeof(Unknown) == 8 && sizeof(BStream) == 8 && sizeof(ParameterChanges) == 8);

// The size is the number of functions times 8, so it catches an extra slot at the end, which the
// checks by slot would miss.
static_assert(sizeof(UnknownTable) == 3 * 8);
LATHE_VST3_SLOT(UnknownTable, query_interface, 0);
LATHE_VST3_SLOT(UnknownTable, add_ref, 1);
LATHE_VST3_SLOT(UnknownTable, release, 2);

static_assert(sizeof(PluginFactoryTable) == 7 * 8);
LATHE_VST3_SLOT(PluginFactoryTable, get_factory_info, 3);
LATHE_VST3_SLOT(PluginFactoryTable, count_classes, 4);
LATHE_VST3_SLOT(PluginFactoryTable, get_class_info, 5);
LATHE_VST3_SLOT(PluginFactoryTable, create_instance, 6);
// Inherited slots are not repeated: the base table has its own checks and is the first member
// here, so slot 7 is the first new one.
static_assert(sizeof(PluginFactory2Table) == 8 * 8);
LATHE_VST3_SLOT(PluginFactory2Table, get_class_info2, 7);
static_assert(sizeof(PluginFactory3Table) == 10 * 8);
LATHE_VST3_SLOT(PluginFactory3Table, get_class_info_unicode, 8);
LATHE_VST3_SLOT(PluginFactory3Table, set_host_context, 9);

static_assert(sizeof(PluginBaseTable) == 5 * 8);
LATHE_VST3_SLOT(PluginBaseTable, initialize, 3);
LATHE_VST3_SLOT(PluginBaseTable, terminate, 4);

static_assert(sizeof(ComponentTable) == 14 * 8);
LATHE_VST3_SLOT(ComponentTable, get_controller_class_id, 5);
LATHE_VST3_SLOT(ComponentTable, set_io_mode, 6);
LATHE_VST3_SLOT(ComponentTable, get_bus_count, 7);
LATHE_VST3_SLOT(ComponentTable, get_bus_info, 8);
LATHE_VST3_SLOT(ComponentTable, get_routing_info, 9);
LATHE_VST3_SLOT(ComponentTable, activate_bus, 10);
LATHE_VST3_SLOT(ComponentTable, set_active, 11);
LATHE_VST3_SLOT(ComponentTable, set_state, 12);
LATHE_VST3_SLOT(ComponentTable, get_state, 13);

static_assert(sizeof(AudioProcessorTable) == 11 * 8);
LATHE_VST3_SLOT(AudioProcessorTable, set_bus_arrangements, 3);
LATHE_VST3_SLOT(AudioProcessorTable, get_bus_arrangement, 4);
LATHE_VST3_SLOT(AudioProcessorTable, can_process_sample_size, 5);
LATHE_VST3_SLOT(AudioProcessorTable, get_latency_samples, 6);
LATHE_VST3_SLOT(AudioProcessorTable, setup_processing, 7);
LATHE_VST3_SLOT(AudioProcessorTable, set_processing, 8);
LATHE_VST3_SLOT(AudioProcessorTable, process, 9);
LATHE_VST3_SLOT(AudioProcessorTable, get_tail_samples, 10);

// Five inherited slots and thirteen of its own. A function missing in the middle would shift each
// later one by 8 bytes, and the slot checks point to where that starts.
static_assert(sizeof(EditControllerTable) == 18 * 8);
LATHE_VST3_SLOT(EditControllerTable, set_component_state, 5);
LATHE_VST3_SLOT(EditControllerTable, set_state, 6);
LATHE_VST3_SLOT(EditControllerTable, get_state, 7);
LATHE_VST3_SLOT(EditControllerTable, get_parameter_count, 8);
LATHE_VST3_SLOT(EditControllerTable, get_parameter_info, 9);
LATHE_VST3_SLOT(EditControllerTable, get_param_string_by_value, 10);
LATHE_VST3_SLOT(EditControllerTable, get_param_value_by_string, 11);
LATHE_VST3_SLOT(EditControllerTable, normalized_param_to_plain, 12);
LATHE_VST3_SLOT(EditControllerTable, plain_param_to_normalized, 13);
LATHE_VST3_SLOT(EditControllerTable, get_param_normalized, 14);
LATHE_VST3_SLOT(EditControllerTable, set_param_normalized, 15);
LATHE_VST3_SLOT(EditControllerTable, set_component_handler, 16);
LATHE_VST3_SLOT(EditControllerTable, create_view, 17);

static_assert(sizeof(MidiMappingTable) == 4 * 8);
LATHE_VST3_SLOT(MidiMappingTable, get_midi_controller_assignment, 3);

static_assert(sizeof(NoteExpressionControllerTable) == 7 * 8);
LATHE_VST3_SLOT(NoteExpressionControllerTable, get_note_expression_count, 3);
LATHE_VST3_SLOT(NoteExpressionControllerTable, get_note_expression_info, 4);
LATHE_VST3_SLOT(NoteExpressionControllerTable, get_note_expression_string_by_value, 5);
LATHE_VST3_SLOT(NoteExpressionControllerTable, get_note_expression_value_by_string, 6);

static_assert(sizeof(ProcessContextRequirementsTable) == 4 * 8);
LATHE_VST3_SLOT(ProcessContextRequirementsTable, get_process_context_requirements, 3);

// Three inherited slots plus twelve of its own, the last of them in slot 14.
static_assert(sizeof(UnitInfoTable) == 15 * 8);
LATHE_VST3_SLOT(UnitInfoTable, get_unit_count, 3);
LATHE_VST3_SLOT(UnitInfoTable, get_unit_info, 4);
LATHE_VST3_SLOT(UnitInfoTable, get_program_list_count, 5);
LATHE_VST3_SLOT(UnitInfoTable, get_program_list_info, 6);
LATHE_VST3_SLOT(UnitInfoTable, get_program_name, 7);
LATHE_VST3_SLOT(UnitInfoTable, get_program_info, 8);
LATHE_VST3_SLOT(UnitInfoTable, has_program_pitch_names, 9);
LATHE_VST3_SLOT(UnitInfoTable, get_program_pitch_name, 10);
LATHE_VST3_SLOT(UnitInfoTable, get_selected_unit, 11);
LATHE_VST3_SLOT(UnitInfoTable, select_unit, 12);
LATHE_VST3_SLOT(UnitInfoTable, get_unit_by_bus, 13);
LATHE_VST3_SLOT(UnitInfoTable, set_unit_program_data, 14);

static_assert(sizeof(ComponentHandlerTable) == 7 * 8);
LATHE_VST3_SLOT(ComponentHandlerTable, begin_edit, 3);
LATHE_VST3_SLOT(ComponentHandlerTable, perform_edit, 4);
LATHE_VST3_SLOT(ComponentHandlerTable, end_edit, 5);
LATHE_VST3_SLOT(ComponentHandlerTable, restart_component, 6);

static_assert(sizeof(BStreamTable) == 7 * 8);
LATHE_VST3_SLOT(BStreamTable, read, 3);
LATHE_VST3_SLOT(BStreamTable, write, 4);
LATHE_VST3_SLOT(BStreamTable, seek, 5);
LATHE_VST3_SLOT(BStreamTable, tell, 6);

static_assert(sizeof(ParamValueQueueTable) == 7 * 8);
LATHE_VST3_SLOT(ParamValueQueueTable, get_parameter_id, 3);
LATHE_VST3_SLOT(ParamValueQueueTable, get_point_count, 4);
LATHE_VST3_SLOT(ParamValueQueueTable, get_point, 5);
LATHE_VST3_SLOT(ParamValueQueueTable, add_point, 6);

static_assert(sizeof(ParameterChangesTable) == 6 * 8);
LATHE_VST3_SLOT(ParameterChangesTable, get_parameter_count, 3);
LATHE_VST3_SLOT(ParameterChangesTable, get_parameter_data, 4);
LATHE_VST3_SLOT(ParameterChangesTable, add_parameter_data, 5);

static_assert(sizeof(HostApplicationTable) == 5 * 8);
LATHE_VST3_SLOT(HostApplicationTable, get_name, 3);
LATHE_VST3_SLOT(HostApplicationTable, create_instance, 4);

static_assert(sizeof(PlugViewTable) == 15 * 8);
LATHE_VST3_SLOT(PlugViewTable, is_platform_type_supported, 3);
LATHE_VST3_SLOT(PlugViewTable, attached, 4);
LATHE_VST3_SLOT(PlugViewTable, removed, 5);
LATHE_VST3_SLOT(PlugViewTable, on_wheel, 6);
LATHE_VST3_SLOT(PlugViewTable, on_key_down, 7);
LATHE_VST3_SLOT(PlugViewTable, on_key_up, 8);
LATHE_VST3_SLOT(PlugViewTable, get_size, 9);
LATHE_VST3_SLOT(PlugViewTable, on_size, 10);
LATHE_VST3_SLOT(PlugViewTable, on_focus, 11);
LATHE_VST3_SLOT(PlugViewTable, set_frame, 12);
LATHE_VST3_SLOT(PlugViewTable, can_resize, 13);
LATHE_VST3_SLOT(PlugViewTable, check_size_constraint, 14);

static_assert(sizeof(PlugFrameTable) == 4 * 8);
LATHE_VST3_SLOT(PlugFrameTable, resize_view, 3);

static_assert(sizeof(EventHandlerTable) == 4 * 8);
LATHE_VST3_SLOT(EventHandlerTable, on_fd_is_set, 3);
static_assert(sizeof(TimerHandlerTable) == 4 * 8);
LATHE_VST3_SLOT(TimerHandlerTable, on_timer, 3);

// Here the registering and unregistering functions alternate, handlers in slots 3 and 4 and timers
// in 5 and 6.
static_assert(sizeof(RunLoopTable) == 7 * 8);
LATHE_VST3_SLOT(RunLoopTable, register_event_handler, 3);
LATHE_VST3_SLOT(RunLoopTable, unregister_event_handler, 4);
LATHE_VST3_SLOT(RunLoopTable, register_timer, 5);
LATHE_VST3_SLOT(RunLoopTable, unregister_timer, 6);

#undef LATHE_VST3_SLOT
#undef LATHE_VST3_AT

}  // namespace lathe::vst3
