// The VST3 plug-in instance: one object that is the component, its processor
// and its own edit controller, with the controller's small companions (MIDI
// mapping, note expressions, process-context requirements, unit info), and
// the mapping of the host's calls onto the processor.
//
// Threads: VST3 hosts call the controller and the component on their main
// thread and `process` on the audio thread; Ardour also calls bus activation,
// bus arrangements and the parameter conversions from its audio thread. The
// host hears from the plug-in only at the end of the main-thread calls that
// cannot come from another thread (see `MainThreadCall`).
//
// Section index: the object and its interface pointers; component; processor;
// controller; companions; function tables; creation.
#include "lathe/vst3/component.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lathe/plugin/lib.h"
#include "lathe/plugin/params.h"
#include "lathe/plugin/state.h"
#include "lathe/vst3/host_bridge.h"
#include "lathe/vst3/interface_slot.h"
#include "lathe/vst3/stream_io.h"
#include "lathe/vst3/text.h"
#include "lathe/vst3/view.h"

namespace lathe::vst3 {
namespace {

using plugin::AudioLayout;
using Param = plugin::ParamId;

// Puts one reference-counted object behind seven interface pointers, so a call through any of them
// reaches the same instance. The host first settles the layout and the processing setup;
// activation then initialises the processor from both, and each audio block passes through after
// its parameter changes. The processor's parameter store is shared by the controller calls, the
// audio blocks and the editor. Notices for the host wait until a main-thread call ends and are
// sent by its guard object.
constexpr char root_unit_name[] = "Root";
constexpr std::uint32_t context_requirements = need_project_time_music | need_bar_position_music |
                                               need_cycle_music | need_tempo | need_time_signature |
                                               need_transport_state;

// The plain values a VST3 host shows: the sensitivity in percent, a stepped
// parameter's step index.
double plain_range(Param param) noexcept {
    // A step count of zero marks a continuous parameter. With 3 steps the range is 3.0, so the
    // normalised values 0, 1/3, 2/3 and 1 show as 0, 1, 2 and 3. The plain conversions multiply
    // and divide by this range, so it must not be zero.
    const std::uint32_t steps = plugin::info(param).step_count;
    return steps == 0 ? double{plugin::sensitivity_max_percent} : double(steps);
}

std::int32_t channels_of(AudioLayout layout) noexcept { return layout == AudioLayout::Stereo ? 2 : 1; }

// Callers test the host's raw number with this before they use it, as get_bus_info copies the
// direction straight into its record.
bool is_direction(std::int32_t dir) noexcept { return dir == direction_input || dir == direction_output; }

// Empty for an id that belongs to no parameter. Callers must test the result before dereferencing
// it, because the id comes unchecked from the host.
std::optional<Param> param_of(ParamId id) noexcept { return plugin::param_by_host_id(id); }

// ---- the object and its interface pointers -----------------------------------------

class Instance final : public ViewOwner {
public:
    // Defined below the function tables, because the tables name members of this class and the
    // constructor points the slots at the tables.
    Instance();
    // The slots hold this object's address, so a copy's interface pointers would still lead to the
    // original.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    TResult query_interface(const char* iid, void** obj) noexcept;
    // One count serves all interface pointers and the views, so a reference taken through one
    // pointer may be given back through another.
    std::uint32_t add_ref() noexcept { return refs_.add(); }
    std::uint32_t release() noexcept { return refs_.release(this); }

    // ---- component ----

    // A host may initialise and terminate the component and the controller
    // part of this one object separately, so both are harmless repeated.
    TResult initialize(Unknown*) noexcept { return result_ok; }
    // Tears nothing down: the parts are members and last as long as the object, whose lifetime the
    // reference count decides.
    TResult terminate() noexcept { return result_ok; }
    // The component is its own controller.
    TResult get_controller_class_id(char*) noexcept { return no_interface; }
    TResult set_io_mode(std::int32_t) noexcept { return result_ok; }
    std::int32_t get_bus_count(std::int32_t type, std::int32_t dir) noexcept;
    TResult get_bus_info(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) noexcept;
    TResult get_routing_info(RoutingInfo*, RoutingInfo*) noexcept { return not_implemented; }
    TResult activate_bus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool) noexcept;
    // Running out of memory while building the units ends the program.
    TResult set_active(TBool state) noexcept;
    TResult set_state(BStream* stream) noexcept;
    TResult get_state(BStream* stream) noexcept;

    // ---- processor ----

    TResult set_bus_arrangements(SpeakerArrangement* inputs, std::int32_t num_ins, SpeakerArrangement* outputs,
                                 std::int32_t num_outs) noexcept;
    TResult get_bus_arrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) noexcept;
    // Only 32-bit samples are taken; setup_processing and process repeat this test, so the three
    // must change together.
    TResult can_process_sample_size(std::int32_t size) noexcept {
        return size == sample_32 ? result_ok : result_false;
    }
    std::uint32_t get_latency_samples() noexcept { return lathewell_.latency(); }
    TResult setup_processing(ProcessSetup* setup) noexcept;
    TResult set_processing(TBool state) noexcept;
    TResult process(ProcessData* data) noexcept;
    // Zero tells the host that no sound follows once the input has ended.
    std::uint32_t get_tail_samples() noexcept { return 0; }

    // ---- controller ----

    TResult set_component_state(BStream* stream) noexcept { return stream != nullptr ? result_ok : invalid_argument; }
    // The component's state holds everything: the controller keeps none.
    TResult set_controller_state(BStream* stream) noexcept {
        return stream != nullptr ? result_ok : invalid_argument;
    }
    // Succeeds without writing a byte, so a host that saves component and controller separately
    // gets an empty controller part rather than an error.
    TResult get_controller_state(BStream* stream) noexcept {
        return stream != nullptr ? result_ok : invalid_argument;
    }
    // Also the upper bound for get_parameter_info, whose valid indices run from 0 to one less than
    // this count.
    std::int32_t get_parameter_count() noexcept { return plugin::param_count; }
    TResult get_parameter_info(std::int32_t index, ParameterInfo* info) noexcept;
    TResult get_param_string_by_value(ParamId id, ParamValue normalized, Char16* string) noexcept;
    TResult get_param_value_by_string(ParamId id, const Char16* string, ParamValue* normalized) noexcept;
    ParamValue normalized_param_to_plain(ParamId id, ParamValue normalized) noexcept;
    ParamValue plain_param_to_normalized(ParamId id, ParamValue plain) noexcept;
    ParamValue get_param_normalized(ParamId id) noexcept;
    TResult set_param_normalized(ParamId id, ParamValue value) noexcept;
    TResult set_component_handler(ComponentHandler* handler) noexcept;
    PlugView* create_view(const char* name) noexcept;

    // ---- the view's owner ----

    editor::PluginEditor& editor() noexcept override { return *editor_; }
    plugin::ParamSetter param_setter() noexcept override { return lathewell_.param_setter(); }
    // The guard has no work to wait for here: its destructor runs as the body ends and sends what
    // is waiting.
    void main_thread_tick() noexcept override { const MainThreadCall call(*this); }
    // A view's reference goes into the same count as the host's, so the instance outlives the
    // host's last pointer while a view still holds it.
    void retain() noexcept override { add_ref(); }
    void let_go() noexcept override { release(); }

    // ---- companions ----

    TResult get_midi_controller_assignment(std::int32_t, std::int16_t, std::int16_t, ParamId*) noexcept {
        // Says that no MIDI controller is assigned to a parameter; the id argument is left
        // untouched.
        return result_false;
    }
    std::int32_t get_note_expression_count(std::int32_t, std::int16_t) noexcept { return 0; }
    TResult get_note_expression_info(std::int32_t, std::int16_t, std::int32_t, NoteExpressionTypeInfo*) noexcept {
        return result_false;
    }
    TResult get_note_expression_string_by_value(std::int32_t, std::int16_t, std::uint32_t, double,
                                                Char16*) noexcept {
        return result_false;
    }
    TResult get_note_expression_value_by_string(std::int32_t, std::int16_t, std::uint32_t, const Char16*,
                                                double*) noexcept {
        return result_false;
    }
    std::uint32_t get_process_context_requirements() noexcept { return context_requirements; }
    std::int32_t get_unit_count() noexcept { return 1; }
    TResult get_unit_info(std::int32_t index, UnitInfo* info) noexcept;
    std::int32_t get_program_list_count() noexcept { return 0; }
    // The list count is zero, so any index or list id the host passes here and in the calls below
    // is out of range.
    TResult get_program_list_info(std::int32_t, ProgramListInfo*) noexcept { return invalid_argument; }
    TResult get_program_name(ProgramListId, std::int32_t, Char16*) noexcept { return invalid_argument; }
    TResult get_program_info(ProgramListId, std::int32_t, const char*, Char16*) noexcept {
        return invalid_argument;
    }
    TResult has_program_pitch_names(ProgramListId, std::int32_t) noexcept { return result_false; }
    TResult get_program_pitch_name(ProgramListId, std::int32_t, std::int16_t, Char16*) noexcept {
        return result_false;
    }
    UnitId get_selected_unit() noexcept { return root_unit_id; }
    // The root is the one unit there is, so selecting it changes nothing and no selection is
    // stored.
    TResult select_unit(UnitId id) noexcept { return id == root_unit_id ? result_ok : invalid_argument; }
    TResult get_unit_by_bus(std::int32_t, std::int32_t, std::int32_t, std::int32_t, UnitId* unit) noexcept;
    TResult set_unit_program_data(std::int32_t, std::int32_t, BStream*) noexcept { return not_implemented; }

private:
    // Ends a main-thread call that no host makes from another thread: the
    // notices it produced, and those the audio thread left meanwhile, go to
    // the host once the call's work is done and no lock is held.
    class MainThreadCall {
    public:
        // Only remembers the instance; the work is in the destructor. Declare the guard ahead of
        // the call's other work, so that it is destroyed after it.
        explicit MainThreadCall(Instance& instance) noexcept : instance_(instance) {}
        // The order matters: the processor's main-thread step comes first so that what it raises
        // is included when the bridge delivers. Reversed, those notices would wait for the next
        // guarded call.
        ~MainThreadCall() {
            instance_.lathewell_.on_main_thread();
            instance_.bridge_.deliver();
        }
        // A copy would run the destructor a second time and deliver twice for one call.
        MainThreadCall(const MainThreadCall&) = delete;
        MainThreadCall& operator=(const MainThreadCall&) = delete;

    private:
        Instance& instance_;
    };

    void apply_parameter_changes(ParameterChanges* changes) noexcept;

    // The host's interface pointers are the addresses of these slots, so the slots must stay in
    // place for as long as the object lives.
    Slot<Instance> component_;
    Slot<Instance> processor_;
    Slot<Instance> controller_;
    Slot<Instance> midi_mapping_;
    Slot<Instance> note_expression_;
    Slot<Instance> context_requirements_;
    Slot<Instance> unit_info_;
    References refs_;

    // The order of these three members matters. The processor is constructed from the bridge and
    // the editor from the processor; destruction runs in reverse, so the editor goes first and the
    // bridge last.
    HostBridge bridge_;
    plugin::Lathewell lathewell_;
    std::unique_ptr<editor::PluginEditor> editor_;
    // Main thread only.
    AudioLayout layout_ = AudioLayout::Stereo;
    // Empty until setup_processing accepts a setup. set_active refuses to start while it is empty,
    // since there is no sample rate yet.
    std::optional<ProcessSetup> setup_;
};

TResult Instance::query_interface(const char* iid, void** obj) noexcept {
    // The unknown interface gives the component slot whichever pointer the host asked through, so
    // hosts can compare those pointers to tell whether two interfaces belong to one object. The
    // plug-in base shares that slot because the component's table begins with the base's
    // functions.
    const TResult found = find_interface(iid, obj,
                                         {{iid::unknown, &component_},
                                          {iid::plugin_base, &component_},
                                          {iid::component, &component_},
                                          {iid::audio_processor, &processor_},
                                          {iid::edit_controller, &controller_},
                                          {iid::midi_mapping, &midi_mapping_},
                                          {iid::note_expression_controller, &note_expression_},
                                          {iid::process_context_requirements, &context_requirements_},
                                          {iid::unit_info, &unit_info_}});
    // Each pointer handed out carries its own reference, which the host must release; a failed
    // query adds none.
    if (found == result_ok) add_ref();
    return found;
}

// ---- component -----------------------------------------------------------------------

std::int32_t Instance::get_bus_count(std::int32_t type, std::int32_t dir) noexcept {
    // One audio input and one audio output. Other media types, such as events, have no bus, and
    // neither has an unknown direction.
    return type == media_audio && is_direction(dir) ? 1 : 0;
}

TResult Instance::get_bus_info(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) noexcept {
    if (bus == nullptr) return invalid_argument;
    if (type != media_audio || !is_direction(dir) || index != 0) return invalid_argument;
    // Clears padding and the unused tail of the name, so the host reads no leftover bytes; it has
    // to come before the fields are filled.
    std::memset(bus, 0, sizeof *bus);
    bus->media_type = media_audio;
    bus->direction = dir;
    // Follows the layout accepted last: 2 after a stereo arrangement, 1 after a mono one. The host
    // has to ask again after changing the arrangement.
    bus->channel_count = channels_of(layout_);
    copy_text(dir == direction_input ? "Input" : "Output", bus->name, string128_units);
    bus->bus_type = bus_main;
    bus->flags = bus_default_active;
    return result_ok;
}

TResult Instance::activate_bus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool) noexcept {
    // Checks that the bus exists and keeps nothing, not even the on/off argument. Touching no
    // member also lets this run on the audio thread while the main thread works on the instance.
    return type == media_audio && is_direction(dir) && index == 0 ? result_ok : invalid_argument;
}

TResult Instance::set_active(TBool state) noexcept {
    if (!state) {
        // Only the bridge learns of the stop. The setup and the layout are kept, so the host can
        // activate again without repeating them.
        bridge_.set_active(false);
        return result_ok;
    }
    // The rate comes from setupProcessing, which hosts call before activating.
    if (!setup_) return result_false;
    // The layout chosen by set_bus_arrangements reaches the processor only here, so a new
    // arrangement needs a new activation. The rate narrows from double to float, which is exact
    // for whole rates such as 44100 or 192000.
    lathewell_.initialize(layout_, static_cast<float>(setup_->sample_rate));
    // Hosts read the latency after each activation, so its notice is taken
    // here without telling the host.
    lathewell_.on_main_thread();
    // Comes last, once the processor is initialised and the notice of this activation has been
    // taken.
    bridge_.set_active(true);
    return result_ok;
}

TResult Instance::set_state(BStream* stream) noexcept {
    if (stream == nullptr) return invalid_argument;
    // Declared outside the try block, so it is destroyed after the document and after any handler
    // has run. Waiting notices therefore go out when loading fails, too.
    const MainThreadCall call(*this);
    try {
        std::string document;
        // The whole document is read before the processor sees any of it, so a failing or
        // oversized stream leaves the present state as it was.
        if (!read_to_end(*stream, plugin::max_state_bytes, document)) return result_false;
        return lathewell_.load_state(document) ? result_ok : result_false;
    } catch (const std::exception&) {
        return result_false;
    }
}

TResult Instance::get_state(BStream* stream) noexcept {
    if (stream == nullptr) return invalid_argument;
    try {
        // The document is complete before the first byte is written, so an exception while
        // building it leaves the stream untouched. A stream that fails midway may already hold
        // part of the document.
        return write_all(*stream, lathewell_.save_state()) ? result_ok : result_false;
    } catch (const std::exception&) {
        return result_false;
    }
}

// ---- processor -------------------------------------------------------------------------

TResult Instance::set_bus_arrangements(SpeakerArrangement* inputs, std::int32_t num_ins,
                                       SpeakerArrangement* outputs, std::int32_t num_outs) noexcept {
    // A null array is acceptable only with a count of zero; past this line both arrays can be read
    // up to their counts.
    if (num_ins < 0 || num_outs < 0 || (num_ins > 0 && inputs == nullptr) || (num_outs > 0 && outputs == nullptr)) {
        return invalid_argument;
    }
    // An effect with one input and one output bus cannot take any other number. This is a polite
    // refusal, not a bad argument, so the host may propose something else.
    if (num_ins != 1 || num_outs != 1) return result_false;
    // An arrangement is a bit mask with one bit per speaker, so the number of set bits is the
    // channel count: left and right, binary 11, give 2. The position of the bits is not looked at.
    // Mono in with stereo out gives 1 and 2, which is refused below and leaves the layout
    // unchanged.
    const int in = std::popcount(inputs[0]);
    const int out = std::popcount(outputs[0]);
    if (in == 2 && out == 2) {
        layout_ = AudioLayout::Stereo;
    } else if (in == 1 && out == 1) {
        layout_ = AudioLayout::Mono;
    } else {
        return result_false;
    }
    return result_ok;
}

TResult Instance::get_bus_arrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) noexcept {
    // The answer is one of the two standard masks, not the one the host proposed: any other pair
    // of speakers was accepted as stereo and reads back as the stereo mask.
    if (arr == nullptr || !is_direction(dir) || index != 0) return invalid_argument;
    *arr = layout_ == AudioLayout::Stereo ? speaker_stereo : speaker_mono;
    return result_ok;
}

TResult Instance::setup_processing(ProcessSetup* setup) noexcept {
    if (setup == nullptr) return invalid_argument;
    if (setup->symbolic_sample_size != sample_32) return result_false;
    // Copied, because the host's record need not outlive the call. A refused sample size returns
    // earlier and keeps the previous setup.
    setup_ = *setup;
    return result_ok;
}

TResult Instance::set_processing(TBool state) noexcept {
    // Resets on start rather than on stop, so every run begins from the reset state whatever the
    // previous one left behind.
    if (state) lathewell_.reset();
    return result_ok;
}

// Each queue's last point holds for the whole block: parameter changes take
// effect at the start of a block.
void Instance::apply_parameter_changes(ParameterChanges* changes) noexcept {
    // A null list is how a host says that nothing changed in this block.
    if (changes == nullptr) return;
    const std::int32_t count = changes->table->get_parameter_count(changes);
    for (std::int32_t i = 0; i < count; ++i) {
        // The host's objects are called through their function tables, so each call passes the
        // object itself as its first argument.
        ParamValueQueue* queue = changes->table->get_parameter_data(changes, i);
        if (queue == nullptr) continue;
        const auto param = param_of(queue->table->get_parameter_id(queue));
        const std::int32_t points = queue->table->get_point_count(queue);
        // Skips ids that match no parameter, and queues without points, for which the index below
        // would be -1.
        if (!param || points <= 0) continue;
        std::int32_t offset = 0;
        ParamValue value = 0.0;
        // Points are in time order, so the last index holds the newest value. With the points 0.2
        // at sample 0, 0.5 at 128 and 0.9 at 300, index 2 is read and 0.9 applies from the start
        // of the block. The offset is fetched only because the call needs somewhere to put it. If
        // the call fails, the parameter keeps its value.
        if (queue->table->get_point(queue, points - 1, &offset, &value) == result_ok) {
            lathewell_.params()->set_normalised(*param, value);
        }
    }
}

TResult Instance::process(ProcessData* data) noexcept {
    if (data == nullptr) return invalid_argument;
    // Must stay ahead of the early returns below: hosts also call with no samples or no buses just
    // to pass on parameter changes, and those would be lost.
    apply_parameter_changes(data->input_parameter_changes);
    if (data->symbolic_sample_size != sample_32) return result_false;
    // A block without samples or outputs is a valid call with no audio to produce, hence success.
    if (data->num_samples <= 0 || data->num_outputs <= 0 || data->outputs == nullptr) return result_ok;
    AudioBusBuffers& out = data->outputs[0];
    if (out.channel_buffers32 == nullptr || out.num_channels <= 0) return result_ok;
    // A missing input bus, a null channel array or a channel count of zero or less all end as an
    // empty span, so the processor sees a single form of "no input".
    const AudioBusBuffers* in = data->num_inputs > 0 && data->inputs != nullptr ? &data->inputs[0] : nullptr;
    const std::span<float* const> inputs =
        in != nullptr && in->channel_buffers32 != nullptr && in->num_channels > 0
            ? std::span<float* const>(in->channel_buffers32, static_cast<std::size_t>(in->num_channels))
            : std::span<float* const>();
    // The channel and sample counts were found positive above, so the casts to the unsigned type
    // cannot wrap.
    lathewell_.process_buffers(inputs, {out.channel_buffers32, static_cast<std::size_t>(out.num_channels)},
                               static_cast<std::size_t>(data->num_samples));
    // Each bit marks one output channel as silent. Clearing them all makes the host treat the
    // output as sound; a leftover bit could make it skip a channel that carries signal.
    out.silence_flags = 0;
    return result_ok;
}

// ---- controller ----------------------------------------------------------------------

TResult Instance::get_parameter_info(std::int32_t index, ParameterInfo* info) noexcept {
    // The bounds test protects the array access below, whose index is cast to an unsigned type.
    if (info == nullptr || index < 0 || index >= get_parameter_count()) return invalid_argument;
    // The index is only a position in the map. The other parameter calls take the id reported
    // here, so the two must not be mixed up.
    const plugin::ParamInfo& param = plugin::param_map[static_cast<std::size_t>(index)];
    std::memset(info, 0, sizeof *info);
    info->id = param.host_id;
    copy_text(param.name, info->title, string128_units);
    copy_text(param.name, info->short_title, string128_units);
    // The host reads 0 as continuous and n as n + 1 distinct values, the same meaning plain_range
    // relies on.
    info->step_count = static_cast<std::int32_t>(param.step_count);
    info->default_normalized_value = param.default_normalised;
    info->unit_id = root_unit_id;
    // Every parameter can be automated; the list and bypass bits are added only where the map says
    // so.
    info->flags = param_can_automate | (param.kind == plugin::ParamKind::Enum ? param_is_list : 0) |
                  (param.is_bypass ? param_is_bypass : 0);
    return result_ok;
}

TResult Instance::get_param_string_by_value(ParamId id, ParamValue normalized, Char16* string) noexcept {
    const auto param = param_of(id);
    if (!param || string == nullptr) return invalid_argument;
    // A value that is no number names no text.
    if (!std::isfinite(normalized)) return result_false;
    try {
        // Building the text may throw, and an exception leaving a noexcept function would end the
        // program, so it becomes a plain failure.
        copy_text(plugin::value_to_text(*param, normalized), string, string128_units);
        return result_ok;
    } catch (const std::exception&) {
        return result_false;
    }
}

TResult Instance::get_param_value_by_string(ParamId id, const Char16* string, ParamValue* normalized) noexcept {
    const auto param = param_of(id);
    if (!param || string == nullptr || normalized == nullptr) return invalid_argument;
    try {
        // Reads at most string128_units units, so a text without a terminator cannot run on past
        // the host's buffer. When the text names no value, the output argument stays untouched.
        const auto value = plugin::text_to_normalised(*param, utf8_from(string, string128_units));
        if (!value) return result_false;
        *normalized = *value;
        return result_ok;
    } catch (const std::exception&) {
        return result_false;
    }
}

ParamValue Instance::normalized_param_to_plain(ParamId id, ParamValue normalized) noexcept {
    const auto param = param_of(id);
    // The result is not rounded: with 3 steps, 2/3 becomes 2 but 0.5 becomes 1.5. An unknown id
    // returns its value unchanged. No guard is used here or in the reverse conversion, since a
    // host may call both from its audio thread.
    return param ? normalized * plain_range(*param) : normalized;
}

ParamValue Instance::plain_param_to_normalized(ParamId id, ParamValue plain) noexcept {
    const auto param = param_of(id);
    // The clamp keeps an out-of-range number from the host within 0 to 1: with 3 steps, 2 becomes
    // 2/3 and 5 becomes 1.
    return param ? std::clamp(plain / plain_range(*param), 0.0, 1.0) : plain;
}

ParamValue Instance::get_param_normalized(ParamId id) noexcept {
    // Reading a value also sends waiting notices. The result is computed before the guard's
    // destructor runs, so the host gets the value from before the delivery.
    const MainThreadCall call(*this);
    const auto param = param_of(id);
    return param ? lathewell_.params()->normalised(*param) : 0.0;
}

TResult Instance::set_param_normalized(ParamId id, ParamValue value) noexcept {
    const auto param = param_of(id);
    if (!param) return invalid_argument;
    // Created after the id check, so a rejected call delivers nothing, and before the change, so
    // that the notices it causes leave when the function returns.
    const MainThreadCall call(*this);
    lathewell_.params()->set_normalised(*param, value);
    // A new protection level changes the latency: the host hears it now,
    // not only once the audio thread has run a block.
    if (*param == Param::Protection) lathewell_.follow_protection();
    return result_ok;
}

TResult Instance::set_component_handler(ComponentHandler* handler) noexcept {
    // The guard's destructor runs after the handler is set, so notices that were waiting are
    // delivered with the new handler in place.
    const MainThreadCall call(*this);
    bridge_.set_handler(handler);
    return result_ok;
}

PlugView* Instance::create_view(const char* name) noexcept {
    // The editor is the only kind of view; any other name gets a null pointer, the way to say that
    // there is none.
    if (name == nullptr || std::strcmp(name, view_type_editor) != 0) return nullptr;
    try {
        // The namespace is needed: inside the class the plain name finds this member function, not
        // the free function that builds the view.
        return vst3::create_view(*this);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---- companions --------------------------------------------------------------------------

TResult Instance::get_unit_info(std::int32_t index, UnitInfo* info) noexcept {
    // The root is the only unit, at index 0.
    if (info == nullptr || index != 0) return invalid_argument;
    std::memset(info, 0, sizeof *info);
    info->id = root_unit_id;
    info->parent_unit_id = no_parent_unit_id;
    copy_text(root_unit_name, info->name, string128_units);
    info->program_list_id = no_program_list_id;
    return result_ok;
}

TResult Instance::get_unit_by_bus(std::int32_t, std::int32_t, std::int32_t, std::int32_t, UnitId* unit) noexcept {
    // Every bus belongs to the root, so the four arguments that name one are not looked at.
    if (unit == nullptr) return invalid_argument;
    *unit = root_unit_id;
    return result_ok;
}

// ---- function tables ---------------------------------------------------------------------

constexpr PluginBaseTable plugin_base_table{
    .unknown = unknown_table_of<Instance>,
    .initialize = Thunk<&Instance::initialize>::call,
    .terminate = Thunk<&Instance::terminate>::call,
};

// The base functions must come first, as a host holding a component pointer also calls it as a
// plug-in base. The thunks turn each table entry into a call on the instance.
constexpr ComponentTable component_table{
    .base = plugin_base_table,
    .get_controller_class_id = Thunk<&Instance::get_controller_class_id>::call,
    .set_io_mode = Thunk<&Instance::set_io_mode>::call,
    .get_bus_count = Thunk<&Instance::get_bus_count>::call,
    .get_bus_info = Thunk<&Instance::get_bus_info>::call,
    .get_routing_info = Thunk<&Instance::get_routing_info>::call,
    .activate_bus = Thunk<&Instance::activate_bus>::call,
    .set_active = Thunk<&Instance::set_active>::call,
    .set_state = Thunk<&Instance::set_state>::call,
    .get_state = Thunk<&Instance::get_state>::call,
};

// Starts with the unknown functions alone, since the audio processor interface does not derive
// from the plug-in base as the component and controller do.
constexpr AudioProcessorTable processor_table{
    .unknown = unknown_table_of<Instance>,
    .set_bus_arrangements = Thunk<&Instance::set_bus_arrangements>::call,
    .get_bus_arrangement = Thunk<&Instance::get_bus_arrangement>::call,
    .can_process_sample_size = Thunk<&Instance::can_process_sample_size>::call,
    .get_latency_samples = Thunk<&Instance::get_latency_samples>::call,
    .setup_processing = Thunk<&Instance::setup_processing>::call,
    .set_processing = Thunk<&Instance::set_processing>::call,
    .process = Thunk<&Instance::process>::call,
    .get_tail_samples = Thunk<&Instance::get_tail_samples>::call,
};

// The interface's state functions map to members with other names, because the component's own
// set_state and get_state have the same signatures in this one class. Swapping them would make the
// controller read the component's document.
constexpr EditControllerTable controller_table{
    .base = plugin_base_table,
    .set_component_state = Thunk<&Instance::set_component_state>::call,
    .set_state = Thunk<&Instance::set_controller_state>::call,
    .get_state = Thunk<&Instance::get_controller_state>::call,
    .get_parameter_count = Thunk<&Instance::get_parameter_count>::call,
    .get_parameter_info = Thunk<&Instance::get_parameter_info>::call,
    .get_param_string_by_value = Thunk<&Instance::get_param_string_by_value>::call,
    .get_param_value_by_string = Thunk<&Instance::get_param_value_by_string>::call,
    .normalized_param_to_plain = Thunk<&Instance::normalized_param_to_plain>::call,
    .plain_param_to_normalized = Thunk<&Instance::plain_param_to_normalized>::call,
    .get_param_normalized = Thunk<&Instance::get_param_normalized>::call,
    .set_param_normalized = Thunk<&Instance::set_param_normalized>::call,
    .set_component_handler = Thunk<&Instance::set_component_handler>::call,
    .create_view = Thunk<&Instance::create_view>::call,
};

constexpr MidiMappingTable midi_mapping_table{
    .unknown = unknown_table_of<Instance>,
    .get_midi_controller_assignment = Thunk<&Instance::get_midi_controller_assignment>::call,
};

constexpr NoteExpressionControllerTable note_expression_table{
    .unknown = unknown_table_of<Instance>,
    .get_note_expression_count = Thunk<&Instance::get_note_expression_count>::call,
    .get_note_expression_info = Thunk<&Instance::get_note_expression_info>::call,
    .get_note_expression_string_by_value = Thunk<&Instance::get_note_expression_string_by_value>::call,
    .get_note_expression_value_by_string = Thunk<&Instance::get_note_expression_value_by_string>::call,
};

constexpr ProcessContextRequirementsTable context_requirements_table{
    .unknown = unknown_table_of<Instance>,
    .get_process_context_requirements = Thunk<&Instance::get_process_context_requirements>::call,
};

constexpr UnitInfoTable unit_info_table{
    .unknown = unknown_table_of<Instance>,
    .get_unit_count = Thunk<&Instance::get_unit_count>::call,
    .get_unit_info = Thunk<&Instance::get_unit_info>::call,
    .get_program_list_count = Thunk<&Instance::get_program_list_count>::call,
    .get_program_list_info = Thunk<&Instance::get_program_list_info>::call,
    .get_program_name = Thunk<&Instance::get_program_name>::call,
    .get_program_info = Thunk<&Instance::get_program_info>::call,
    .has_program_pitch_names = Thunk<&Instance::has_program_pitch_names>::call,
    .get_program_pitch_name = Thunk<&Instance::get_program_pitch_name>::call,
    .get_selected_unit = Thunk<&Instance::get_selected_unit>::call,
    .select_unit = Thunk<&Instance::select_unit>::call,
    .get_unit_by_bus = Thunk<&Instance::get_unit_by_bus>::call,
    .set_unit_program_data = Thunk<&Instance::set_unit_program_data>::call,
};

// The tables are constants with static lifetime, so the slots' pointers to them stay valid for
// every instance. An exception while the processor or the editor is being built reaches
// create_component.
Instance::Instance()
    : component_{&component_table, this},
      processor_{&processor_table, this},
      controller_{&controller_table, this},
      midi_mapping_{&midi_mapping_table, this},
      note_expression_{&note_expression_table, this},
      context_requirements_{&context_requirements_table, this},
      unit_info_{&unit_info_table, this},
      lathewell_(bridge_),
      editor_(editor::create(lathewell_.params(), lathewell_.ui_stats(), lathewell_.base_threshold())) {}

}  // namespace

// ---- creation --------------------------------------------------------------------------

TResult create_component(const char* iid, void** obj) noexcept {
    // The output is cleared before anything can fail, so the host never finds an old pointer in it
    // after an error.
    if (obj == nullptr) return invalid_argument;
    *obj = nullptr;
    Instance* instance = nullptr;
    try {
        instance = new Instance();
    } catch (const std::exception&) {
        return result_false;
    }
    // On success the query adds a reference to the one from creation, and the release below brings
    // the count from 2 to 1. On failure there is only the creation reference, and the release
    // gives up the last one.
    const TResult found = instance->query_interface(iid, obj);
    // The creation reference goes: the host's, if any, is the only one left.
    instance->release();
    // A failure to find the interface is reported to the host as a bad argument, whatever code the
    // search gave.
    return found == result_ok ? result_ok : invalid_argument;
}

}  // namespace lathe::vst3
