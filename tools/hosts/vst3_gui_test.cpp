// The faceplate in a VST3 host's window, on a private X display: our host
// makes a top-level window, attaches the plug-in's view to it and runs a poll
// loop that serves the run loop the host's frame offers, as a host's main
// loop does. Frames are counted as XDamage notices on the plug-in's window.
#include <gtest/gtest.h>

// Before X's headers, which define Bool and None as macros.
#include "offscreen.h"
#include "reference_run.h"
#include "vst3_host.h"

#include <poll.h>

#include <chrono>
#include <vector>

#include "host_window.h"

namespace lathe::hosts {
namespace {

using namespace lathe::vst3;
using Clock = std::chrono::steady_clock;

Vst3Module& module() {
    static Vst3Module instance(LATHE_VST3_MODULE_PATH);
    return instance;
}

// What the plug-in's window shows, read back from the X server.
faceplate::Picture capture(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    faceplate::Picture picture{attributes.width, attributes.height, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            for (const int shift : {16, 8, 0}) picture.rgb.push_back(std::uint8_t(pixel >> shift));
        }
    }
    XDestroyImage(image);
    return picture;
}

struct Lamp {
    FaceplatePoint where;
    std::uint32_t colour;
};
constexpr std::uint32_t amber = 0xF2A93B, red = 0xE2553F, unlit = 0x6D6553;

// The lamps of the keys, probed where the faceplate's own screenshots probe them.
void expect_lamps(const faceplate::Picture& picture, std::initializer_list<Lamp> lamps) {
    for (const Lamp& lamp : lamps) {
        const std::uint32_t got = picture.at(lamp.where.x, lamp.where.y);
        for (const int shift : {16, 8, 0}) {
            EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((lamp.colour >> shift) & 0xFF)), 2)
                << lamp.where.name << ": got " << std::hex << got << ", want " << lamp.colour;
        }
    }
}

class Vst3GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(top.display(), nullptr) << "no X display: run under scripts/with-display";
        ASSERT_TRUE(module().loaded()) << module().error();
        factory = module().new_factory();
    }
    void TearDown() override {
        if (factory != nullptr) release(factory);
    }

    static const PlugViewTable& v(PlugView* view) { return *view->table; }

    PlugView* attach(Vst3Instance& plugin, HostFrame& frame) {
        PlugView* view = plugin.e().create_view(plugin.controller, view_type_editor);
        EXPECT_NE(view, nullptr);
        EXPECT_EQ(v(view).set_frame(view, frame.frame()), result_ok);
        const TResult r = v(view).attached(view, reinterpret_cast<void*>(top.window()), platform_x11_embed_window);
        return r == result_ok ? view : (release(view), nullptr);
    }

    // The host's main loop for `seconds`; returns the frames `watched` showed.
    int run(HostFrame& frame, double seconds, Window watched = 0) {
        FrameCounter frames(top, watched);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        auto next_tick = Clock::now();
        while (Clock::now() < end) {
            std::vector<pollfd> fds;
            for (const auto& [handler, fd] : frame.handlers) fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 5);
            const auto handlers = frame.handlers;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN) handlers[i].first->table->on_fd_is_set(handlers[i].first, fds[i].fd);
            }
            if (Clock::now() >= next_tick && !frame.timers.empty()) {
                next_tick = Clock::now() + std::chrono::milliseconds(frame.timers.front().period_ms);
                for (const auto& timer : std::vector(frame.timers)) timer.handler->table->on_timer(timer.handler);
            }
            frames.take_events();
        }
        return frames.count();
    }

    TopLevel top;
    PluginFactory* factory = nullptr;
};

TEST_F(Vst3GuiTest, ViewIsEmbeddedX11OfFixedSizeAndNeedsARunLoop) {
    Vst3Instance plugin(factory);
    ASSERT_TRUE(plugin.valid());
    PlugView* view = plugin.e().create_view(plugin.controller, view_type_editor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(v(view).is_platform_type_supported(view, platform_x11_embed_window), result_ok);
    EXPECT_EQ(v(view).is_platform_type_supported(view, "NSView"), result_false);
    EXPECT_EQ(v(view).can_resize(view), result_false);
    ViewRect rect{};
    ASSERT_EQ(v(view).get_size(view, &rect), result_ok);
    EXPECT_EQ(rect.right - rect.left, 520);
    EXPECT_EQ(rect.bottom - rect.top, 470);

    HostFrame without_loop(false);
    ASSERT_EQ(v(view).set_frame(view, without_loop.frame()), result_ok);
    EXPECT_EQ(v(view).attached(view, reinterpret_cast<void*>(top.window()), platform_x11_embed_window),
              result_false)
        << "no loop of its own: without the host's run loop the view does not attach";
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(release(view), 0u);
}

TEST_F(Vst3GuiTest, AttachedViewIsTheOnlyChildAndDrawsWhileIdle) {
    Vst3Instance plugin(factory);
    ASSERT_TRUE(plugin.valid());
    HostFrame frame;
    PlugView* view = attach(plugin, frame);
    ASSERT_NE(view, nullptr);
    const std::vector<Window> children = top.children();
    ASSERT_EQ(children.size(), 1u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(top.display(), children[0], &attributes);
    EXPECT_EQ(attributes.width, 520);
    EXPECT_EQ(attributes.height, 470);
    ASSERT_EQ(frame.timers.size(), 1u);
    EXPECT_LE(frame.timers[0].period_ms, 250u);
    EXPECT_EQ(frame.handlers.size(), 1u);

    // The first frame builds the renderer's shaders and uploads the fonts.
    run(frame, 1.0);
    EXPECT_GE(run(frame, 2.0, children[0]), 8) << "at least four frames a second with no input";
    EXPECT_EQ(v(view).removed(view), result_ok);
    EXPECT_TRUE(top.children().empty());
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(frame.handlers.empty());
    release(view);
}

TEST_F(Vst3GuiTest, ReattachingLeavesNoWindowOrDescriptorBehind) {
    Vst3Instance plugin(factory);
    ASSERT_TRUE(plugin.valid());
    HostFrame frame;
    const auto cycle = [&] {
        PlugView* view = attach(plugin, frame);
        ASSERT_NE(view, nullptr);
        run(frame, 0.05);
        v(view).removed(view);
        release(view);
    };
    cycle();  // the first opening sets up what stays for the process (GL drivers)
    const int descriptors = open_descriptors();
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Real pointer input on the faceplate reaches the host as whole edits: a knob
// drag as begin, rising values, end; each key as begin, value, end.
TEST_F(Vst3GuiTest, PointerInputReachesTheHostAsBalancedEdits) {
    RecordingHandler handler;
    Vst3Instance plugin(factory, &handler);
    ASSERT_TRUE(plugin.valid());
    HostFrame frame;
    PlugView* view = attach(plugin, frame);
    ASSERT_NE(view, nullptr);
    run(frame, 1.0);
    Display* d = top.display();
    const Window window = top.children().at(0);
    const faceplate::Picture before = capture(d, window);
    faceplate::write_png(before, LATHE_SCREENSHOT_DIR "/vst3_view_before.png");
    const FaceplatePoint repaired_lamp{"REPAIRED", 74, 330}, extended_lamp{"EXTENDED", 457, 330};
    const FaceplatePoint clicks_lamp{"CLICKS", 177, 330}, bypass_lamp{"BYPASS", 126, 386}, off_lamp{"OFF", 299, 330};
    expect_lamps(before, {{repaired_lamp, amber}, {extended_lamp, amber}, {clicks_lamp, unlit},
                          {bypass_lamp, unlit}, {off_lamp, unlit}});
    const auto move = [&](int x, int y) {
        fake_move(d, x, y);
        run(frame, 0.1);
    };
    const auto button = [&](bool down) {
        fake_button(d, down);
        run(frame, 0.1);
    };
    // The knob's centre, dragged upwards.
    move(knob_centre.x, knob_centre.y);
    button(true);
    for (int y = knob_centre.y - 10; y >= knob_centre.y - 90; y -= 10) move(knob_centre.x, y);
    button(false);
    const std::size_t after_drag = handler.edits.size();
    ASSERT_GE(after_drag, 3u);
    EXPECT_EQ(handler.edits.front().step, 'b');
    EXPECT_EQ(handler.edits[after_drag - 1].step, 'e');
    double last = 0.5;
    int values = 0;
    for (std::size_t i = 1; i + 1 < after_drag; ++i) {
        const auto& e = handler.edits[i];
        EXPECT_EQ(e.step, 'v') << i;
        EXPECT_EQ(e.id, sensitivity_id);
        EXPECT_GE(e.value, last) << "a drag upwards raises the sensitivity";
        last = e.value;
        ++values;
    }
    EXPECT_GT(last, 0.5);
    EXPECT_GE(values, 1);

    const struct {
        FaceplatePoint key;
        vst3::ParamId id;
        double value;
    } keys[] = {
        {clicks_key, monitor_id, 1.0},
        {bypass_key, bypass_id, 1.0},
        {off_key, protection_id, 0.0},
    };
    for (const auto& k : keys) {
        handler.edits.clear();
        move(k.key.x, k.key.y);
        button(true);
        button(false);
        ASSERT_EQ(handler.edits.size(), 3u) << k.key.name;
        EXPECT_EQ(handler.edits[0].step, 'b') << k.key.name;
        EXPECT_EQ(handler.edits[1].step, 'v') << k.key.name;
        EXPECT_EQ(handler.edits[1].value, k.value) << k.key.name;
        EXPECT_EQ(handler.edits[2].step, 'e') << k.key.name;
        for (const auto& e : handler.edits) EXPECT_EQ(e.id, k.id) << k.key.name;
    }
    run(frame, 0.5);
    const faceplate::Picture after = capture(d, window);
    faceplate::write_png(after, LATHE_SCREENSHOT_DIR "/vst3_view_after.png");
    expect_lamps(after, {{repaired_lamp, unlit}, {extended_lamp, unlit}, {clicks_lamp, amber},
                         {bypass_lamp, red}, {off_lamp, amber}});
    v(view).removed(view);
    release(view);
}

}  // namespace
}  // namespace lathe::hosts
