#pragma once
// A host that records what the processor tells it. The calls the audio thread
// may make only touch atomics, so recording them allocates nothing.
#include <atomic>
#include <utility>
#include <vector>

#include "lathe/plugin/host.h"

namespace lathe::plugin::test {

class FakeHost final : public Host {
public:
    void request_main_thread() noexcept override { main_thread_requests.fetch_add(1, std::memory_order_relaxed); }
    void latency_changed(std::uint32_t samples) noexcept override { latencies.push_back(samples); }
    void params_changed() noexcept override { ++params_changes; }
    void editor_size_changed(EditorSize size) noexcept override { editor_sizes.push_back(size); }
    void begin_gesture(ParamId param) noexcept override { gestures.push_back({param, -1.0}); }
    void gesture_value(ParamId param, double normalised) noexcept override { gestures.push_back({param, normalised}); }
    void end_gesture(ParamId param) noexcept override { gestures.push_back({param, -2.0}); }

    std::atomic<int> main_thread_requests{0};
    std::vector<std::uint32_t> latencies;
    int params_changes = 0;
    std::vector<EditorSize> editor_sizes;
    // (parameter, value); -1 marks a gesture's start, -2 its end.
    std::vector<std::pair<ParamId, double>> gestures;
};

}  // namespace lathe::plugin::test
