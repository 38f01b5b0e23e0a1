// The CLAP plug-in object: the record a host holds, the extensions it can ask
// for, and the mapping of its calls onto the processor.
//
// Section index: the instance; lifecycle and process; audio ports and their
// configurations; parameters; latency, tail, render, remote controls; state;
// extension lookup.
#include "lathe/clap/plugin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "lathe/clap/gui.h"
#include "lathe/clap/host_bridge.h"
#include "lathe/clap/stream_io.h"
#include "lathe/plugin/lib.h"
#include "lathe/plugin/params.h"
#include "lathe/plugin/state.h"

namespace lathe::clap {
namespace {

using plugin::AudioLayout;
using plugin::ParamId;

// Port ids: the main input and the main output, which may share a buffer.
constexpr Id input_port_id = 0;
constexpr Id output_port_id = 1;

std::uint32_t channels_of(AudioLayout layout) noexcept {
    return layout == AudioLayout::Stereo ? 2 : 1;
}

const char* port_type_of(AudioLayout layout) noexcept {
    return layout == AudioLayout::Stereo ? port_stereo : port_mono;
}

// Copies a C string into a fixed host buffer, cut to fit and always terminated.
void copy_text(std::string_view text, char* buffer, std::size_t capacity) noexcept {
    // With no capacity, `capacity - 1` would wrap to the largest `size_t`, and the terminator
    // would land outside the buffer. Otherwise one byte is reserved for it: a 10-byte text in an
    // 8-byte buffer keeps 7 bytes, with the null at index 7.
    if (capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// ---- the instance -----------------------------------------------------------------------

class ClapPlugin {
public:
    // Fills the record with plain function pointers, as the host's C interface needs. Each of them
    // finds its instance again through `plugin_data`, so that field must be set before the host
    // sees the record.
    ClapPlugin(const Host* host, const PluginDescriptor* descriptor)
        : bridge_(host),
          lathewell_(bridge_),
          gui_(host, editor::create(lathewell_.params(), lathewell_.ui_stats(), lathewell_.base_threshold())) {
        record_.desc = descriptor;
        record_.plugin_data = this;
        record_.init = [](const Plugin*) { return true; };
        // The record is a member of the object being deleted, so the host's `Plugin` pointer ends
        // with this call.
        record_.destroy = [](const Plugin* p) { delete &self(p); };
        record_.activate = activate;
        record_.deactivate = deactivate;
        record_.start_processing = start_processing;
        record_.stop_processing = [](const Plugin*) {};
        record_.reset = reset;
        record_.process = process;
        record_.get_extension = get_extension;
        record_.on_main_thread = [](const Plugin* p) { self(p).lathewell_.on_main_thread(); };
    }

    const Plugin* record() const noexcept { return &record_; }

private:
    // Holds only for records filled by the constructor above, whose `plugin_data` is the
    // `ClapPlugin` that contains them.
    static ClapPlugin& self(const Plugin* p) noexcept { return *static_cast<ClapPlugin*>(p->plugin_data); }

    // ---- lifecycle and process ----

    static bool activate(const Plugin* p, double sample_rate, std::uint32_t, std::uint32_t) {
        ClapPlugin& me = self(p);
        {
            // Log lines written while the processor initialises go to this instance's host. The
            // inner block ends that routing before the latency notice is handled.
            const plugin::log::ScopedHostLog log_to_host(me.bridge_);
            // This is where a layout picked by `config_select` takes hold. The host's block size
            // limits are not passed on, so nothing in this call prepares for a particular block
            // length.
            me.lathewell_.initialize(me.layout_, static_cast<float>(sample_rate));
        }
        // The latency notice of this activation is delivered now, while CLAP
        // still lets the host's latency callback be called.
        me.lathewell_.on_main_thread();
        // Comes after `on_main_thread`, because only a change that `latency_changed` has already
        // noted can be announced.
        me.bridge_.announce_latency();
        // Set only after the announcement: a latency change reported earlier in this function is
        // then just noted, and does not make the bridge ask for a restart in the middle of an
        // activation.
        me.bridge_.set_active(true);
        me.active_ = true;
        return true;
    }

    // From here on a latency change no longer requests a restart but waits for the next
    // activation, and `config_select` accepts a new layout again.
    static void deactivate(const Plugin* p) {
        ClapPlugin& me = self(p);
        me.bridge_.set_active(false);
        me.active_ = false;
    }

    static bool start_processing(const Plugin* p) {
        // Each start of processing goes through the same reset that the host can request by
        // itself.
        reset(p);
        return true;
    }

    static void reset(const Plugin* p) { self(p).lathewell_.reset(); }

    // Parameter changes sent with a block take effect for the whole block.
    void apply_param_events(const InputEvents* in) noexcept {
        if (in == nullptr) return;
        const std::uint32_t n = in->size(in);
        for (std::uint32_t i = 0; i < n; ++i) {
            const EventHeader* header = in->get(in, i);
            // Event type numbers have a meaning only within their space, so both are checked. The
            // cast below depends on this: only a core parameter value event has the layout of
            // `EventParamValue`, which begins with the header. Other events are skipped, not
            // treated as errors.
            if (header == nullptr || header->space_id != core_event_space_id ||
                header->type != event_param_value) {
                continue;
            }
            const auto& event = *reinterpret_cast<const EventParamValue*>(header);
            // Ids that match no parameter are ignored. Events are applied in list order and their
            // time within the block is not read, so if one parameter occurs twice, the later value
            // is the one in force for the whole block.
            if (const auto param = plugin::param_by_host_id(event.param_id)) {
                lathewell_.params()->set_normalised(*param, normalised_from_clap(*param, event.value));
            }
        }
    }

    static ProcessStatus process(const Plugin* p, const Process* block) {
        ClapPlugin& me = self(p);
        // Parameter changes are applied before any audio so that they cover this block. Both event
        // steps also come before the buffer check, so a block without audio still delivers the
        // host's changes and collects the editor's edits.
        me.apply_param_events(block->in_events);
        me.bridge_.push_gestures(block->out_events);
        // Only 32-bit buffers are handled. `data32` is null when a host supplies no such buffer,
        // and there is then nothing to write to.
        if (block->audio_outputs_count == 0 || block->audio_outputs[0].data32 == nullptr) {
            return process_continue;
        }
        const AudioBuffer& out = block->audio_outputs[0];
        const AudioBuffer* in = block->audio_inputs_count > 0 ? &block->audio_inputs[0] : nullptr;
        // A missing input, or one without 32-bit data, becomes an empty span, so the processor
        // sees zero input channels and not a null pointer with a channel count.
        const std::span<float* const> inputs =
            in != nullptr && in->data32 != nullptr ? std::span<float* const>(in->data32, in->channel_count)
                                                   : std::span<float* const>();
        me.lathewell_.process_buffers(inputs, {out.data32, out.channel_count}, block->frames_count);
        return process_continue;
    }

    // ---- audio ports and their configurations ----

    static std::uint32_t port_count(const Plugin*, bool) { return 1; }

    static bool port_get(const Plugin* p, std::uint32_t index, bool is_input, AudioPortInfo* info) {
        if (index != 0 || info == nullptr) return false;
        // Both ports take their channel count and type from the one `layout_`, so input and output
        // cannot differ.
        const AudioLayout layout = self(p).layout_;
        info->id = is_input ? input_port_id : output_port_id;
        copy_text(is_input ? "Input" : "Output", info->name, name_size);
        info->flags = audio_port_is_main;
        info->channel_count = channels_of(layout);
        info->port_type = port_type_of(layout);
        // Each port names the other as its partner, which tells the host that it may pass the same
        // buffer for both.
        info->in_place_pair = is_input ? output_port_id : input_port_id;
        return true;
    }

    // A position in this table is also the configuration id and the numeric value of
    // `AudioLayout`, since `config_get` and `config_select` cast one to the other. The order must
    // therefore match the enumeration.
    static constexpr std::array<std::string_view, 2> config_names{"Stereo", "Mono"};

    static std::uint32_t config_count(const Plugin*) { return config_names.size(); }

    // Describes the configuration asked for, not the one selected: the channel counts and port
    // types come from `index`, and `layout_` is not consulted.
    static bool config_get(const Plugin*, std::uint32_t index, AudioPortsConfig* config) {
        if (index >= config_names.size() || config == nullptr) return false;
        const auto layout = static_cast<AudioLayout>(index);
        config->id = index;
        copy_text(config_names[index], config->name, name_size);
        config->input_port_count = 1;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = channels_of(layout);
        config->main_input_port_type = port_type_of(layout);
        config->has_main_output = true;
        config->main_output_channel_count = channels_of(layout);
        config->main_output_port_type = port_type_of(layout);
        return true;
    }

    // Takes effect from the next activation; ports cannot change while active.
    static bool config_select(const Plugin* p, Id config_id) {
        ClapPlugin& me = self(p);
        // The range check also guards the cast that follows: only 0 and 1 may become an
        // `AudioLayout`.
        if (config_id >= config_names.size() || me.active_) return false;
        me.layout_ = static_cast<AudioLayout>(config_id);
        return true;
    }

    // ---- parameters ----

    static std::uint32_t param_count(const Plugin*) { return plugin::param_count; }

    // The index serves only to list the parameters. In the value, text and event calls the host
    // names a parameter by the `host_id` given here.
    static bool param_info(const Plugin*, std::uint32_t index, ParamInfo* info) {
        if (index >= plugin::param_count || info == nullptr) return false;
        const plugin::ParamInfo& param = plugin::param_map[index];
        info->id = param.host_id;
        info->flags = param_is_automatable | (param.step_count > 0 ? param_is_stepped : 0) |
                      (param.is_bypass ? param_is_bypass : 0);
        // No cookie is offered, as incoming events are matched by parameter id alone.
        info->cookie = nullptr;
        copy_text(param.name, info->name, name_size);
        copy_text("", info->module, path_size);
        info->min_value = 0.0;
        // Normalised 1.0 in the host's units: a parameter with four steps gets the range 0 to 4,
        // which is five values, and a continuous one gets 0 to 1. The default goes through the
        // same conversion, so it lies on the same scale.
        info->max_value = clap_value(param.param, 1.0);
        info->default_value = clap_value(param.param, param.default_normalised);
        return true;
    }

    // Parameters are stored normalised, so the value is scaled on the way out, just as
    // `apply_param_events` scales it on the way in.
    static bool param_value(const Plugin* p, Id id, double* value) {
        const auto param = plugin::param_by_host_id(id);
        if (!param || value == nullptr) return false;
        *value = clap_value(*param, self(p).lathewell_.params()->normalised(*param));
        return true;
    }

    static bool param_to_text(const Plugin*, Id id, double value, char* buffer, std::uint32_t capacity) {
        const auto param = plugin::param_by_host_id(id);
        // A value that is no number names no text (and no enumeration entry).
        if (!param || !std::isfinite(value) || buffer == nullptr || capacity == 0) return false;
        // The text functions work on normalised values, so the host's value is converted first: 3
        // on a four-step parameter is looked up as 0.75. A text longer than the host's buffer is
        // cut, and the call still succeeds.
        copy_text(plugin::value_to_text(*param, normalised_from_clap(*param, value)), buffer, capacity);
        return true;
    }

    static bool param_from_text(const Plugin*, Id id, const char* text, double* value) {
        const auto param = plugin::param_by_host_id(id);
        if (!param || text == nullptr || value == nullptr) return false;
        const auto normalised = plugin::text_to_normalised(*param, text);
        // Text that cannot be read as a value leaves the host's `value` untouched.
        if (!normalised) return false;
        *value = clap_value(*param, *normalised);
        return true;
    }

    // The same exchange of events as in `process`, in the same order but without audio. It lets
    // edits reach the host while no blocks are being processed, and it is what the bridge's flush
    // requests lead to.
    static void param_flush(const Plugin* p, const InputEvents* in, const OutputEvents* out) {
        ClapPlugin& me = self(p);
        me.apply_param_events(in);
        me.bridge_.push_gestures(out);
    }

    // ---- state ----

    static bool state_save(const Plugin* p, const OutputStream* stream) {
        // The caller is a C interface, which no exception may cross, so a failure while building
        // the document is reported as false.
        try {
            return stream != nullptr && write_length_prefixed(*stream, self(p).lathewell_.save_state());
        } catch (const std::exception&) {
            return false;
        }
    }

    static bool state_load(const Plugin* p, const InputStream* stream) {
        ClapPlugin& me = self(p);
        try {
            std::string document;
            // The whole document is read before any of it is applied. A stream that ends early, or
            // a length above the limit, therefore returns before `load_state` and leaves the
            // instance as it was.
            if (stream == nullptr || !read_length_prefixed(*stream, plugin::max_state_bytes, document)) {
                return false;
            }
            bool loaded;
            {
                const plugin::log::ScopedHostLog log_to_host(me.bridge_);
                // Whether the document was accepted is kept until the end, because the main-thread
                // work below runs in either case.
                loaded = me.lathewell_.load_state(document).has_value();
            }
            // A restored protection level may have changed the latency.
            me.lathewell_.on_main_thread();
            return loaded;
        } catch (const std::exception&) {
            return false;
        }
    }

    // ---- gui ----

    static bool gui_create(const Plugin* p, const char* api, bool is_floating) {
        return self(p).gui_.create(api, is_floating);
    }
    static bool gui_set_parent(const Plugin* p, const Window* window) {
        ClapPlugin& me = self(p);
        return me.gui_.set_parent(window, me.lathewell_.param_setter());
    }

    // The extension tables hold only functions and no instance data, so all instances share them.
    // Being static, they outlive the call, and the host may keep the pointers.
    static const void* get_extension(const Plugin*, const char* id) {
        static constexpr PluginAudioPorts audio_ports{port_count, port_get};
        static constexpr PluginAudioPortsConfig audio_ports_config{config_count, config_get, config_select};
        static constexpr PluginLatency latency{
            [](const Plugin* p) { return self(p).lathewell_.latency(); }};
        static constexpr PluginParams params{param_count, param_info,      param_value,
                                             param_to_text, param_from_text, param_flush};
        // With a page count of zero there is no valid page index, so the getter refuses every
        // request.
        static constexpr PluginRemoteControls remote_controls{
            [](const Plugin*) { return std::uint32_t{0}; },
            [](const Plugin*, std::uint32_t, RemoteControlsPage*) { return false; }};
        // Processing does not depend on the render mode.
        static constexpr PluginRender render{[](const Plugin*) { return false; },
                                             [](const Plugin*, RenderMode) { return true; }};
        static constexpr PluginState state{state_save, state_load};
        static constexpr PluginTail tail{[](const Plugin*) { return std::uint32_t{0}; }};
        static constexpr PluginGui gui{
            .is_api_supported = [](const Plugin*, const char* api, bool floating) {
                return Gui::is_api_supported(api, floating);
            },
            .get_preferred_api =
                [](const Plugin*, const char** api, bool* floating) {
                    if (api == nullptr || floating == nullptr) return false;
                    *api = window_api_x11;
                    *floating = false;
                    return true;
                },
            .create = gui_create,
            .destroy = [](const Plugin* p) { self(p).gui_.destroy(); },
            // The faceplate has a fixed size in points; the host's scale is not used.
            .set_scale = [](const Plugin*, double) { return false; },
            .get_size = [](const Plugin* p, std::uint32_t* w, std::uint32_t* h) { return self(p).gui_.get_size(w, h); },
            .can_resize = [](const Plugin*) { return false; },
            .get_resize_hints = [](const Plugin*, GuiResizeHints*) { return false; },
            .adjust_size = [](const Plugin* p, std::uint32_t* w, std::uint32_t* h) { return self(p).gui_.get_size(w, h); },
            .set_size = [](const Plugin* p, std::uint32_t w, std::uint32_t h) { return self(p).gui_.set_size(w, h); },
            .set_parent = gui_set_parent,
            .set_transient = [](const Plugin*, const Window*) { return false; },
            .suggest_title = [](const Plugin*, const char*) {},
            .show = [](const Plugin*) { return true; },
            .hide = [](const Plugin*) { return true; },
        };
        // One tick does two jobs: it drives the open editor and retries edits that found the queue
        // full. `on_timer` ignores ids other than its own, while the retry runs on every tick,
        // whether or not the editor is open.
        static constexpr PluginTimerSupport timer_support{[](const Plugin* p, Id timer_id) {
            ClapPlugin& me = self(p);
            me.gui_.on_timer(timer_id);
            me.bridge_.retry_backlog();
        }};
        static constexpr PluginPosixFdSupport posix_fd_support{
            [](const Plugin* p, int fd, std::uint32_t) { self(p).gui_.on_fd(fd); }};
        static constexpr struct {
            std::string_view id;
            const void* extension;
        } table[] = {
            {ext_audio_ports, &audio_ports}, {ext_audio_ports_config, &audio_ports_config},
            {ext_gui, &gui},                 {ext_timer_support, &timer_support},
            {ext_posix_fd_support, &posix_fd_support},
            {ext_latency, &latency},         {ext_params, &params},
            {ext_remote_controls, &remote_controls}, {ext_render, &render},
            {ext_state, &state},             {ext_tail, &tail},
        };
        if (id == nullptr) return nullptr;
        // The comparison is by text, not by address, because the host passes its own copy of the
        // id. An id missing from the table yields null, which tells the host that the extension is
        // not supported.
        for (const auto& entry : table) {
            if (entry.id == id) return entry.extension;
        }
        return nullptr;
    }

    Plugin record_{};
    // The order of these members matters. The processor is constructed with the bridge, and the
    // editor in `gui_` with parts of the processor, so each must exist before the next.
    // Destruction runs the other way and removes the editor while the processor and the bridge
    // still exist.
    HostBridge bridge_;
    plugin::Lathewell lathewell_;
    Gui gui_;
    // Stereo applies until the host selects another configuration.
    AudioLayout layout_ = AudioLayout::Stereo;
    // Kept for `config_select`; the bridge has its own flag, which decides about restarts.
    bool active_ = false;
};

}  // namespace

// The host receives only the record inside the new object, and its `destroy` is what deletes the
// whole object.
const Plugin* create_plugin(const Host* host, const PluginDescriptor* descriptor) {
    return (new ClapPlugin(host, descriptor))->record();
}

}  // namespace lathe::clap
