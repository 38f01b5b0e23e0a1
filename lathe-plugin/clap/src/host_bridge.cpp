/*
 * Carries the plug-in's notices to the host: log lines, latency changes, parameter rescans and
 * edits made in the editor. Edits go into a queue, and `push_gestures` turns them into CLAP events
 * when the host processes a block or flushes parameters. Edits that find the queue full collapse
 * into a backlog kept per parameter, which goes back into the queue in order as room appears. A
 * latency change is only noted when it happens and is announced during activation.
 */
#include "lathe/clap/host_bridge.h"

#include <string>
#include <string_view>

namespace lathe::clap {
namespace {

template <class Extension>
const Extension* host_extension(const clap::Host* host, const char* id) noexcept {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const Extension*>(host->get_extension(host, id));
}

LogSeverity severity_of(plugin::log::Level level) noexcept {
    switch (level) {
        case plugin::log::Level::Error: return log_error;
        case plugin::log::Level::Warn: return log_warning;
        case plugin::log::Level::Info: return log_info;
        case plugin::log::Level::Debug: return log_debug;
    }
    // Reached only by a value outside the four levels, which then counts as information.
    return log_info;
}

}  // namespace

// The host sees a stepped parameter as 0 to `step_count` and a continuous one as 0 to 1. With four
// steps, a normalised 0.5 becomes 2, and `normalised_from_clap` turns 2 back into 0.5. Neither
// direction rounds or clamps.
double clap_value(plugin::ParamId param, double normalised) noexcept {
    const std::uint32_t steps = plugin::info(param).step_count;
    return steps == 0 ? normalised : normalised * steps;
}

double normalised_from_clap(plugin::ParamId param, double value) noexcept {
    const std::uint32_t steps = plugin::info(param).step_count;
    return steps == 0 ? value : value / steps;
}

HostBridge::HostBridge(const clap::Host* host) noexcept
    : host_(host),
      latency_ext_(host_extension<HostLatency>(host, ext_latency)),
      params_ext_(host_extension<HostParams>(host, ext_params)),
      log_ext_(host_extension<clap::HostLog>(host, ext_log)) {}

bool HostBridge::write(plugin::log::Level level, std::string_view line) const {
    if (log_ext_ == nullptr) return false;
    // The copy supplies the terminating null that the host's log call needs and a `string_view`
    // does not promise.
    const std::string text(line);
    log_ext_->log(host_, severity_of(level), text.c_str());
    return true;
}

void HostBridge::announce_latency() noexcept {
    if (latency_unannounced_ && latency_ext_ != nullptr) latency_ext_->changed(host_);
    latency_unannounced_ = false;
}

void HostBridge::request_main_thread() noexcept {
    if (host_ != nullptr) host_->request_callback(host_);
}

void HostBridge::latency_changed(std::uint32_t) noexcept {
    // The plug-in's latency query already answers the new value; here the host
    // only learns that it should ask again.
    // CLAP allows the latency callback only inside `activate`: the host hears
    // of the change in the next one, which an active plug-in asks for with a
    // restart.
    latency_unannounced_ = true;
    if (active_.load(std::memory_order_relaxed) && host_ != nullptr) host_->request_restart(host_);
}

// Asks the host to read all values and their texts again, instead of sending one event per
// parameter.
void HostBridge::params_changed() noexcept {
    if (params_ext_ != nullptr) params_ext_->rescan(host_, param_rescan_values | param_rescan_text);
}

void HostBridge::editor_size_changed(plugin::EditorSize) noexcept {
    // The editor has a fixed size; the restored size applies when it opens next.
}

void HostBridge::begin_gesture(plugin::ParamId param) noexcept {
    queue_gesture({event_param_gesture_begin, param, 0.0});
}

void HostBridge::gesture_value(plugin::ParamId param, double normalised) noexcept {
    queue_gesture({event_param_value, param, normalised});
}

void HostBridge::end_gesture(plugin::ParamId param) noexcept {
    queue_gesture({event_param_gesture_end, param, 0.0});
}

void HostBridge::queue_gesture(const Gesture& gesture) noexcept {
    // Edits of a parameter that has some waiting wait behind them, in order.
    const bool waiting = !push_backlog() && !backlog_[static_cast<std::size_t>(gesture.param)].empty();
    // `push_backlog` has already run, so older edits had the first claim on free room. A backlog
    // of another parameter does not hold this edit back.
    if (waiting || !gestures_.try_push(gesture)) hold_back(gesture);
    if (params_ext_ != nullptr) params_ext_->request_flush(host_);
}

// Keeps at most one begin, one value and one end per parameter, so the backlog cannot grow. Values
// 0.2, 0.5 and 0.7 leave only 0.7.
void HostBridge::hold_back(const Gesture& gesture) noexcept {
    Backlog& b = backlog_[static_cast<std::size_t>(gesture.param)];
    switch (gesture.type) {
        case event_param_gesture_begin:
            // Dropping the waiting end merges two gestures into one: begin, 0.3, end, begin, 0.6
            // waits as a begin and 0.6, and the next end closes both.
            if (b.end) {
                b.end = false;  // joins the waiting edit
            } else {
                b.begin = true;
            }
            break;
        case event_param_value:
            b.has_value = true;
            b.value = gesture.normalised;
            break;
        default:
            b.end = true;
            break;
    }
}

// Offers each parameter's begin, value and end in that order, and each step requires the earlier
// ones to have gone out. A value therefore cannot overtake its begin, even if room appears between
// two attempts. True means that nothing is waiting for any parameter.
bool HostBridge::push_backlog() noexcept {
    bool all = true;
    for (std::size_t i = 0; i < backlog_.size(); ++i) {
        Backlog& b = backlog_[i];
        const auto param = static_cast<plugin::ParamId>(i);
        if (b.begin && gestures_.try_push({event_param_gesture_begin, param, 0.0})) b.begin = false;
        if (!b.begin && b.has_value && gestures_.try_push({event_param_value, param, b.value})) b.has_value = false;
        if (!b.begin && !b.has_value && b.end && gestures_.try_push({event_param_gesture_end, param, 0.0})) {
            b.end = false;
        }
        all = all && b.empty();
    }
    return all;
}

void HostBridge::retry_backlog() noexcept {
    // Edits already in the queue count as well: without another request, a host that is not
    // processing might not come to collect them.
    if (!push_backlog() || !gestures_.empty()) {
        if (params_ext_ != nullptr) params_ext_->request_flush(host_);
    }
}

void HostBridge::push_gestures(const OutputEvents* out) noexcept {
    if (out == nullptr) return;
    while (!gestures_.empty()) {
        // The entry stays at the front until the host has accepted its event, so a refused one is
        // the first to go out next time.
        const Gesture& g = gestures_.front();
        const Id id = plugin::info(g.param).host_id;
        bool pushed;
        if (g.type == event_param_value) {
            EventParamValue event{};
            event.header = {sizeof(event), 0, core_event_space_id, g.type, 0};
            event.param_id = id;
            // In CLAP, -1 in these four fields is a wildcard: the value applies to the parameter
            // as a whole, not to a single note.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = clap_value(g.param, g.normalised);
            pushed = out->try_push(out, &event.header);
        } else {
            EventParamGesture event{};
            event.header = {sizeof(event), 0, core_event_space_id, g.type, 0};
            event.param_id = id;
            pushed = out->try_push(out, &event.header);
        }
        if (!pushed) break;  // the host's list is full: the rest goes out next time
        gestures_.pop_front();
    }
}

}  // namespace lathe::clap
