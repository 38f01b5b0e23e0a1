#pragma once
// The editor view a VST3 host embeds: the faceplate in the host's X11 window
// ("X11EmbedWindowID"), driven on the host's main thread by the run loop its
// IPlugFrame offers (a timer for frames, the window's X connection for
// input). Without a run loop the view does not attach: it runs no loop of
// its own.
#include "lathe/plugin/host.h"
#include "lathe/vst3/abi.h"
#include "lathe/x11/plugin_editor.h"

namespace lathe::vst3 {

// What a view needs of the instance it shows.
class ViewOwner {
public:
    virtual ~ViewOwner() = default;
    virtual editor::PluginEditor& editor() noexcept = 0;
    virtual plugin::ParamSetter param_setter() noexcept = 0;
    // A main-thread moment: notices waiting for the host go out now.
    virtual void main_thread_tick() noexcept = 0;
    // The view keeps its instance alive.
    virtual void retain() noexcept = 0;
    virtual void let_go() noexcept = 0;
};

// A new view with one reference, which the caller owns.
PlugView* create_view(ViewOwner& owner);

}  // namespace lathe::vst3
