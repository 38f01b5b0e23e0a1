#pragma once
// A CLAP plug-in with its gui, as the window tests drive it: a host record of
// its own (timer and descriptor support), the gui embedded as an x11 child,
// and the parameter gestures the host collects by flushing.
#include "clap_host.h"
#include "editor_host.h"

namespace lathe::hosts {

class ClapEditor final : public EditorInstance {
public:
    explicit ClapEditor(const clap::PluginFactory* factory);
    ~ClapEditor() override;

    const clap::Plugin* plugin() const noexcept { return plugin_.get(); }
    const clap::PluginGui* gui() const noexcept { return gui_; }

    // When true the host flushes after every call of the plug-in's timer or
    // descriptor handler, as a host does that answers a flush request at once;
    // when false the edits wait in the plug-in until `take_edits`.
    bool flush_each_turn = true;

    bool open(XWindowId parent) override;
    void close() override;
    std::vector<std::uint32_t> timer_periods_ms() const override;
    std::vector<int> fds() const override { return host_.fds; }
    void on_fd(int fd) override;
    void on_timers() override;
    std::vector<Edit> take_edits() override;

private:
    void flush();

    TestHost host_;
    PluginHandle plugin_;
    const clap::PluginGui* gui_ = nullptr;
    bool open_ = false;
    RecordingOutputEvents received_;
};

// The .clap of this build, loaded and initialised once for the process.
ClapLibrary& built_clap_library();
EditorHost clap_editor_host();

}  // namespace lathe::hosts
