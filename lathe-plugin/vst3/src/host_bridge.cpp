#include "lathe/vst3/host_bridge.h"

#include <utility>

namespace lathe::vst3 {

HostBridge::~HostBridge() { set_handler(nullptr); }

void HostBridge::set_handler(ComponentHandler* handler) noexcept {
    if (handler != nullptr) handler->table->unknown.add_ref(handler);
    if (handler_ != nullptr) handler_->table->unknown.release(handler_);
    handler_ = handler;
}

void HostBridge::set_active(bool active) noexcept {
    active_ = active;
    if (!active) pending_restart_ &= ~restart_latency_changed;
}

void HostBridge::deliver() noexcept {
    // Taken before the call: the host may call back into the plug-in, and
    // what those calls collect goes out in their own delivery.
    const std::int32_t flags = std::exchange(pending_restart_, 0);
    if (flags != 0 && handler_ != nullptr) handler_->table->restart_component(handler_, flags);
    deliver_edits();
}

void HostBridge::deliver_edits() noexcept {
    // Each is taken before it goes out: the host may call back into the plug-in.
    while (!edits_.empty()) {
        const Edit edit = edits_.pop();
        if (handler_ == nullptr) continue;
        const ParamId id = plugin::info(edit.param).host_id;
        switch (edit.step) {
            case EditStep::Begin: handler_->table->begin_edit(handler_, id); break;
            case EditStep::Value: handler_->table->perform_edit(handler_, id, edit.normalised); break;
            case EditStep::End: handler_->table->end_edit(handler_, id); break;
        }
    }
}

void HostBridge::queue(const Edit& edit) noexcept {
    if (edits_.try_push(edit)) return;
    deliver_edits();
    edits_.try_push(edit);
}

void HostBridge::latency_changed(std::uint32_t) noexcept {
    if (active_) pending_restart_ |= restart_latency_changed;
}

void HostBridge::params_changed() noexcept { pending_restart_ |= restart_param_values_changed; }

void HostBridge::editor_size_changed(plugin::EditorSize) noexcept {
    // The editor is not offered to VST3 hosts yet; the size stays in the parameters.
}

void HostBridge::begin_gesture(plugin::ParamId param) noexcept { queue({EditStep::Begin, param, 0.0}); }

void HostBridge::gesture_value(plugin::ParamId param, double normalised) noexcept {
    queue({EditStep::Value, param, normalised});
}

void HostBridge::end_gesture(plugin::ParamId param) noexcept { queue({EditStep::End, param, 0.0}); }

}  // namespace lathe::vst3
