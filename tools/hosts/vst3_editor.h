#pragma once
// A VST3 plug-in with its view, as the window tests drive it: the view
// attached to a host window as an X11EmbedWindowID child, a frame that offers
// the host's run loop, and a component handler that records the edits.
#include "editor_host.h"
#include "vst3_host.h"

namespace lathe::hosts {

class Vst3Editor final : public EditorInstance {
public:
    explicit Vst3Editor(vst3::PluginFactory* factory);
    ~Vst3Editor() override;

    bool open(XWindowId parent) override;
    void close() override;
    std::vector<std::uint32_t> timer_periods_ms() const override;
    std::vector<int> fds() const override;
    void on_fd(int fd) override;
    void on_timers() override;
    std::vector<Edit> take_edits() override;

private:
    RecordingHandler handler_;
    Vst3Instance plugin_;
    HostFrame frame_;
    vst3::PlugView* view_ = nullptr;
};

// The bundle's module of this build, loaded and entered once for the process.
Vst3Module& built_vst3_module();
EditorHost vst3_editor_host();

}  // namespace lathe::hosts
