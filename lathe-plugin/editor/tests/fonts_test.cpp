/*
 * Checks the font definitions, the atlas baked from them and the characters the pages need. The
 * first test compares fonts() with the defaults, the second looks up every listed family and size,
 * and the third rebakes the atlas without fallback faces and searches drawn pages for fallback
 * glyphs.
 */
#include "lathe/editor/fonts.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "frames.h"
#include "scenes.h"

namespace lathe::editor {
namespace {

TEST(Fonts, DefinitionsAddFiveFacesAndFiveFamiliesToTheDefaults) {
    const FontDefinitions defaults = default_font_definitions();
    const FontDefinitions definitions = fonts();
    EXPECT_EQ(definitions.font_data.size(), defaults.font_data.size() + 5);
    EXPECT_EQ(definitions.families.size(), defaults.families.size() + 5);
    for (const auto& [name, family] : defaults.families) EXPECT_EQ(definitions.families.at(name), family);

    // The family's own face comes first, then the default proportional faces in their order. The
    // last test depends on that first place when it cuts families to one entry.
    std::vector<std::string> mono{std::string(kPlexMono)};
    const auto& proportional = defaults.families.at(std::string(kProportional));
    mono.insert(mono.end(), proportional.begin(), proportional.end());
    EXPECT_EQ(definitions.families.at(std::string(kPlexMono)), mono);
    for (const std::string_view key : {kPlexCond, kPlexMono, kPlexMonoMedium, kPlexSans, kPlexSansSemibold}) {
        const FontFace& face = definitions.font_data.at(std::string(key));
        EXPECT_GT(face.data.size(), 100000u) << key;  // a whole TrueType file
        EXPECT_EQ(face.index, 0);
        EXPECT_EQ(face.scale, 1.0f);
        EXPECT_EQ(face.y_offset, 0.0f);
    }
    EXPECT_EQ(fonts(), fonts());
    // Both calls refer to the same stored bytes: nothing is copied.
    EXPECT_EQ(fonts().font_data.at(std::string(kPlexCond)).data.data(),
              definitions.font_data.at(std::string(kPlexCond)).data.data());
}

TEST(Fonts, EverySizeIsBakedAsAFontOfItsOwn) {
    test::Frames frames;
    const ImFontAtlas& atlas = *frames.imgui.io().Fonts;
    std::set<std::pair<std::string, float>> seen;
    for (const Font& font : faceplate_fonts()) {
        const ImFont& baked = baked_font(atlas, font);
        EXPECT_EQ(baked.FontSize, font.size);
        EXPECT_EQ(std::string_view(baked.ConfigData->Name), font.family);
        EXPECT_TRUE(seen.emplace(std::string(font.family), font.size).second) << "listed twice";
    }
    // A size that was not listed stops the process with this message; no nearby size is
    // substituted.
    EXPECT_DEATH(baked_font(atlas, {kPlexMono, 14}), "plex-mono at 14.00 points was not baked");
}

// Every glyph a faceplate page draws must come from its own Plex face: with
// the fallbacks taken out of the families, a missing character would be drawn
// as the toolkit's fallback glyph.
TEST(Fonts, EveryFaceplateTextIsInItsOwnFace) {
    test::Frames frames;
    FontDefinitions own_faces_only = fonts();
    for (auto& [name, family] : own_faces_only.families) family.resize(1);
    {
        const ContextScope scope(frames.imgui.context());
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        // Drops the fonts baked by the context's constructor, so fonts must be looked up only
        // after the rebuild.
        atlas.Clear();
        bake_fonts(atlas, own_faces_only, faceplate_fonts());
        atlas.Build();
    }
    const ImFontAtlas& atlas = *frames.imgui.io().Fonts;
    // Each baked font has a fallback glyph of its own, so the top-left texture corners of all of
    // them are gathered.
    std::set<std::pair<float, float>> fallback_corners;
    for (const ImFont* font : atlas.Fonts) {
        fallback_corners.emplace(font->FallbackGlyph->U0, font->FallbackGlyph->V0);
    }
    const auto expect_no_fallback = [&](ImDrawData& data, const char* what) {
        int fallbacks = 0;
        // Texture coordinates are copied unchanged into the vertices, so exact comparison works.
        // Only one of a glyph's four vertices has the top-left corner, so each fallback glyph
        // counts once.
        test::for_each_vertex(data, [&](const ImDrawVert& v) { fallbacks += fallback_corners.contains({v.uv.x, v.uv.y}); });
        EXPECT_EQ(fallbacks, 0) << what;
    };
    expect_no_fallback(frames.frame(), "fresh controls page");
    faceplate::feed_fed_scene(frames.panel, frames.stats, frames.controls);
    expect_no_fallback(frames.frame(), "fed controls page");
    frames.panel.info_open = true;
    expect_no_fallback(frames.frame(), "information page");
}

}  // namespace
}  // namespace lathe::editor
