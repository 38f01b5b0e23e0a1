// What only a VST3 host sees of the plug-in's view, on a private X display:
// its platform types, its fixed size and its need of the host's run loop.
// What both hosts see is in editor_window_test.cpp.
#include <gtest/gtest.h>

#include "vst3_editor.h"

#include "host_window.h"

namespace lathe::hosts {
namespace {

using namespace lathe::vst3;

TEST(Vst3GuiTest, ViewIsEmbeddedX11OfFixedSizeAndNeedsARunLoop) {
    const TopLevel top;
    ASSERT_NE(top.display(), nullptr) << "no X display: run under scripts/with-display";
    ASSERT_TRUE(built_vst3_module().loaded()) << built_vst3_module().error();
    PluginFactory* factory = built_vst3_module().new_factory();
    {
        Vst3Instance plugin(factory);
        ASSERT_TRUE(plugin.valid());
        PlugView* view = plugin.e().create_view(plugin.controller, view_type_editor);
        ASSERT_NE(view, nullptr);
        const PlugViewTable& v = *view->table;
        EXPECT_EQ(v.is_platform_type_supported(view, platform_x11_embed_window), result_ok);
        EXPECT_EQ(v.is_platform_type_supported(view, "NSView"), result_false);
        EXPECT_EQ(v.can_resize(view), result_false);
        ViewRect rect{};
        ASSERT_EQ(v.get_size(view, &rect), result_ok);
        EXPECT_EQ(rect.right - rect.left, 520);
        EXPECT_EQ(rect.bottom - rect.top, 470);

        HostFrame without_loop(false);
        ASSERT_EQ(v.set_frame(view, without_loop.frame()), result_ok);
        EXPECT_EQ(v.attached(view, reinterpret_cast<void*>(top.window()), platform_x11_embed_window), result_false)
            << "no loop of its own: without the host's run loop the view does not attach";
        EXPECT_TRUE(top.children().empty());
        EXPECT_EQ(release(view), 0u);
    }
    release(factory);
}

}  // namespace
}  // namespace lathe::hosts
