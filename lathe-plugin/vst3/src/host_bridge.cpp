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
}

void HostBridge::latency_changed(std::uint32_t) noexcept {
    if (active_) pending_restart_ |= restart_latency_changed;
}

void HostBridge::params_changed() noexcept { pending_restart_ |= restart_param_values_changed; }

void HostBridge::editor_size_changed(plugin::EditorSize) noexcept {
    // The editor is not offered to VST3 hosts yet; the size stays in the parameters.
}

void HostBridge::begin_gesture(plugin::ParamId param) noexcept {
    if (handler_ != nullptr) handler_->table->begin_edit(handler_, plugin::info(param).host_id);
}

void HostBridge::gesture_value(plugin::ParamId param, double normalised) noexcept {
    if (handler_ != nullptr) handler_->table->perform_edit(handler_, plugin::info(param).host_id, normalised);
}

void HostBridge::end_gesture(plugin::ParamId param) noexcept {
    if (handler_ != nullptr) handler_->table->end_edit(handler_, plugin::info(param).host_id);
}

}  // namespace lathe::vst3
