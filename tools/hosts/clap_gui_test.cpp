// The faceplate in a CLAP host's window, on a private X display: our host
// makes a top-level window, embeds the plug-in's gui in it and runs a poll
// loop that serves the plug-in's timer and its X connection, as a host's main
// loop does. Frames are counted as XDamage notices on the plug-in's window.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <vector>

#include "clap_host.h"
#include "reference_run.h"

#include "host_window.h"

namespace lathe::hosts {
namespace {

constexpr char plugin_id[] = "com.lathewell.declicker";
using Clock = std::chrono::steady_clock;

ClapLibrary& library() {
    static ClapLibrary instance(LATHE_CLAP_PATH);
    return instance;
}

double value(const clap::Plugin* plugin, clap::Id id) {
    double v = -1;
    extension<clap::PluginParams>(plugin, clap::ext_params)->get_value(plugin, id, &v);
    return v;
}

struct GuiPlugin {
    PluginHandle plugin;
    const clap::PluginGui* gui;
};

class ClapGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(top.display(), nullptr) << "no X display: run under scripts/with-display";
        ASSERT_NE(library().entry(), nullptr) << library().error();
        factory = library().factory();
    }

    GuiPlugin create() {
        const clap::Plugin* plugin = factory->create_plugin(factory, host.host(), plugin_id);
        EXPECT_TRUE(plugin->init(plugin));
        return {PluginHandle(plugin), extension<clap::PluginGui>(plugin, clap::ext_gui)};
    }

    bool open(const GuiPlugin& p) {
        if (!p.gui->create(p.plugin.get(), clap::window_api_x11, false)) return false;
        clap::Window window{};
        window.api = clap::window_api_x11;
        window.x11 = top.window();
        return p.gui->set_parent(p.plugin.get(), &window) && p.gui->show(p.plugin.get());
    }

    // The host's main loop for `seconds`: timers at their periods, the
    // plug-in's descriptors when readable. Returns the damage notices seen
    // on `watched`, one per frame the plug-in swaps.
    int run(std::vector<const clap::Plugin*> plugins, double seconds, Window watched = 0) {
        FrameCounter frames(top, watched);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        auto next_tick = Clock::now();
        while (Clock::now() < end) {
            std::vector<pollfd> fds{{ConnectionNumber(top.display()), POLLIN, 0}};
            for (int fd : host.fds) fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 5);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                for (const clap::Plugin* p : plugins) {
                    extension<clap::PluginPosixFdSupport>(p, clap::ext_posix_fd_support)
                        ->on_fd(p, fds[i].fd, clap::posix_fd_read);
                }
            }
            if (Clock::now() >= next_tick && !host.timers.empty()) {
                next_tick = Clock::now() + std::chrono::milliseconds(host.timers.front().period_ms);
                const auto timers = host.timers;
                for (const auto& timer : timers) {
                    for (const clap::Plugin* p : plugins) {
                        extension<clap::PluginTimerSupport>(p, clap::ext_timer_support)->on_timer(p, timer.id);
                    }
                }
            }
            frames.take_events();
        }
        return frames.count();
    }

    TopLevel top;
    TestHost host;
    const clap::PluginFactory* factory = nullptr;
};

TEST_F(ClapGuiTest, OffersOnlyEmbeddedX11AndNeedsTheHostsTimer) {
    GuiPlugin p = create();
    ASSERT_NE(p.gui, nullptr);
    const struct {
        const char* api;
        bool floating;
        bool supported;
    } apis[] = {{"x11", false, true}, {"x11", true, false}, {"cocoa", false, false}, {"wayland", false, false}};
    for (const auto& a : apis) EXPECT_EQ(p.gui->is_api_supported(p.plugin.get(), a.api, a.floating), a.supported);
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(p.gui->get_preferred_api(p.plugin.get(), &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(p.gui->get_size(p.plugin.get(), &w, &h));
    EXPECT_EQ(w, 520u);
    EXPECT_EQ(h, 470u);
    EXPECT_FALSE(p.gui->can_resize(p.plugin.get()));

    host.offer_timers = false;
    GuiPlugin without_timers = create();
    EXPECT_FALSE(without_timers.gui->create(without_timers.plugin.get(), "x11", false))
        << "no loop of its own: without the host's timer there is no gui";
}

TEST_F(ClapGuiTest, EmbedsOneChildThatDrawsWhileIdle) {
    GuiPlugin p = create();
    ASSERT_TRUE(open(p));
    const std::vector<Window> children = top.children();
    ASSERT_EQ(children.size(), 1u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(top.display(), children[0], &attributes);
    EXPECT_EQ(attributes.width, 520);
    EXPECT_EQ(attributes.height, 470);
    EXPECT_EQ(attributes.map_state, IsViewable);
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_LE(host.timers[0].period_ms, 250u);
    EXPECT_EQ(host.fds.size(), 1u);

    // The first frame builds the renderer's shaders and uploads the fonts.
    run({p.plugin.get()}, 1.0);
    const int frames = run({p.plugin.get()}, 2.0, children[0]);
    EXPECT_GE(frames, 8) << "at least four frames a second with no input";
    p.gui->destroy(p.plugin.get());
    EXPECT_TRUE(top.children().empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_TRUE(host.fds.empty());
}

TEST_F(ClapGuiTest, ReopeningLeavesNoWindowOrDescriptorBehind) {
    GuiPlugin p = create();
    const auto cycle = [&] {
        ASSERT_TRUE(open(p));
        run({p.plugin.get()}, 0.05);
        p.gui->destroy(p.plugin.get());
    };
    cycle();  // the first opening sets up what stays for the process (GL drivers)
    const int descriptors = open_descriptors();
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(ClapGuiTest, TwoInstancesHaveTwoWindows) {
    GuiPlugin a = create();
    GuiPlugin b = create();
    ASSERT_TRUE(open(a));
    ASSERT_TRUE(open(b));
    EXPECT_EQ(top.children().size(), 2u);
    run({a.plugin.get(), b.plugin.get()}, 0.3);
    a.gui->destroy(a.plugin.get());
    EXPECT_EQ(top.children().size(), 1u);
    run({b.plugin.get()}, 0.1);
    b.gui->destroy(b.plugin.get());
    EXPECT_TRUE(top.children().empty());
}

// Edits the host does not collect for a while are all delivered once it does:
// every edit opened and closed, none nested, the latest value last, even when
// more wait than the queue holds.
TEST_F(ClapGuiTest, EditsWaitingForTheHostStayBalanced) {
    GuiPlugin p = create();
    ASSERT_TRUE(open(p));
    run({p.plugin.get()}, 1.0);
    Display* d = top.display();
    fake_move(d, bypass_key.x, bypass_key.y);
    run({p.plugin.get()}, 0.1);
    constexpr int clicks = 25;  // 75 events, more than the queue holds
    for (int i = 0; i < clicks; ++i) {
        fake_button(d, true);
        run({p.plugin.get()}, 0.06);
        fake_button(d, false);
        run({p.plugin.get()}, 0.06);
    }
    RecordingOutputEvents out;
    const auto* params = extension<clap::PluginParams>(p.plugin.get(), clap::ext_params);
    EventList none;
    params->flush(p.plugin.get(), none.events(), out.events());
    run({p.plugin.get()}, 0.1);  // the timer moves what waited into the queue
    params->flush(p.plugin.get(), none.events(), out.events());

    ASSERT_FALSE(out.received.empty());
    bool open_edit = false;
    double last_value = -1;
    for (const auto& e : out.received) {
        EXPECT_EQ(e.param_id, bypass_id);
        if (e.type == clap::event_param_gesture_begin) {
            EXPECT_FALSE(open_edit) << "no nested begin";
            open_edit = true;
        } else if (e.type == clap::event_param_gesture_end) {
            EXPECT_TRUE(open_edit) << "no lone end";
            open_edit = false;
        } else {
            EXPECT_TRUE(open_edit) << "values inside an edit";
            last_value = e.value;
        }
    }
    EXPECT_FALSE(open_edit) << "the last edit is closed";
    EXPECT_EQ(last_value, 1.0) << "an odd number of clicks leaves bypass on";
    EXPECT_EQ(value(p.plugin.get(), bypass_id), 1.0);
    p.gui->destroy(p.plugin.get());
}

}  // namespace
}  // namespace lathe::hosts
