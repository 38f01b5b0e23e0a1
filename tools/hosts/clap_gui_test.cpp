// What only a CLAP host sees of the plug-in's gui, on a private X display:
// the window apis it takes, its need of the host's timer, and edits that wait
// while the host does not flush. What both hosts see is in
// editor_window_test.cpp.
#include <gtest/gtest.h>

#include "clap_editor.h"
#include "reference_run.h"

#include "host_window.h"

namespace lathe::hosts {
namespace {

class ClapGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(top.display(), nullptr) << "no X display: run under scripts/with-display";
        ASSERT_NE(built_clap_library().entry(), nullptr) << built_clap_library().error();
    }

    TopLevel top;
};

TEST_F(ClapGuiTest, OffersOnlyEmbeddedX11AndNeedsTheHostsTimer) {
    ClapEditor editor(built_clap_library().factory());
    const clap::Plugin* plugin = editor.plugin();
    const clap::PluginGui* gui = editor.gui();
    ASSERT_NE(gui, nullptr);
    const struct {
        const char* api;
        bool floating;
        bool supported;
    } apis[] = {{"x11", false, true}, {"x11", true, false}, {"cocoa", false, false}, {"wayland", false, false}};
    for (const auto& a : apis) EXPECT_EQ(gui->is_api_supported(plugin, a.api, a.floating), a.supported);
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 520u);
    EXPECT_EQ(h, 470u);
    EXPECT_FALSE(gui->can_resize(plugin));

    TestHost without_timers;
    without_timers.offer_timers = false;
    const clap::PluginFactory* factory = built_clap_library().factory();
    const PluginHandle other(factory->create_plugin(factory, without_timers.host(), "com.lathewell.declicker"));
    ASSERT_TRUE(other->init(other.get()));
    EXPECT_FALSE(extension<clap::PluginGui>(other.get(), clap::ext_gui)->create(other.get(), "x11", false))
        << "no loop of its own: without the host's timer there is no gui";
}

// Edits the host does not collect for a while are all delivered once it does:
// every edit opened and closed, none nested, the latest value last, even when
// more wait than the queue holds.
TEST_F(ClapGuiTest, EditsWaitingForTheHostStayBalanced) {
    ClapEditor editor(built_clap_library().factory());
    editor.flush_each_turn = false;
    ASSERT_TRUE(editor.open(top.window()));
    EditorInstance* const served[] = {&editor};
    run_main_loop(served, 1.0);
    fake_move(top, bypass_key.x, bypass_key.y);
    run_main_loop(served, 0.1);
    constexpr int clicks = 25;  // 75 events, more than the queue holds
    for (int i = 0; i < clicks; ++i) {
        fake_button(top, true);
        run_main_loop(served, 0.06);
        fake_button(top, false);
        run_main_loop(served, 0.06);
    }
    std::vector<Edit> edits = editor.take_edits();
    run_main_loop(served, 0.1);  // the timer moves what waited into the queue
    for (const Edit& e : editor.take_edits()) edits.push_back(e);

    ASSERT_FALSE(edits.empty());
    bool open_edit = false;
    double last_value = -1;
    for (const Edit& e : edits) {
        EXPECT_EQ(e.id, bypass_id);
        if (e.step == 'b') {
            EXPECT_FALSE(open_edit) << "no nested begin";
            open_edit = true;
        } else if (e.step == 'e') {
            EXPECT_TRUE(open_edit) << "no lone end";
            open_edit = false;
        } else {
            EXPECT_TRUE(open_edit) << "values inside an edit";
            last_value = e.value;
        }
    }
    EXPECT_FALSE(open_edit) << "the last edit is closed";
    EXPECT_EQ(last_value, 1.0) << "an odd number of clicks leaves bypass on";
    double bypass = -1;
    extension<clap::PluginParams>(editor.plugin(), clap::ext_params)->get_value(editor.plugin(), bypass_id, &bypass);
    EXPECT_EQ(bypass, 1.0);
}

}  // namespace
}  // namespace lathe::hosts
