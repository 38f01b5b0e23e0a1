/*
 * Names the font faces the program carries, lists the family and size pairs its pages draw with,
 * and registers them in an ImGui atlas. The definitions map a family to an ordered list of faces;
 * baking turns each pair into one atlas font merged from those faces, and the lookup finds it
 * again by family name and exact size. A pair that is drawn but not baked stops the program, so a
 * new text size has to be added to the list here first.
 */
#include "lathe/editor/fonts.h"

#include <imgui_freetype.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "lathe/editor/info_text.h"
#include "lathe/invariant.h"
#include "lathe_editor_resources.h"

namespace lathe::editor {
namespace {

// Links the face entry to the families that name it; bake_fonts stops the program when a family
// names a face that has no entry.
constexpr std::string_view kBuiltin = "toolkit-builtin";

// The key serves both as the face's name and as the name of the family it leads. The bytes come
// through a function, so the table can be constexpr and fetch nothing until fonts() runs.
struct EmbeddedFace {
    std::string_view key;
    std::span<const unsigned char> (*data)();
};

// In the order they are added.
constexpr EmbeddedFace kFaces[] = {
    {kPlexCond, embedded::plex_cond},
    {kPlexMono, embedded::plex_mono},
    {kPlexMonoMedium, embedded::plex_mono_medium},
    {kPlexSans, embedded::plex_sans},
    {kPlexSansSemibold, embedded::plex_sans_semibold},
};

// Every size of every text on the faceplate's pages.
constexpr Font kFaceplateFonts[] = {
    {kPlexCond, 10},  {kPlexCond, 11},  {kPlexCond, 17},       {kPlexCond, 18},
    {kPlexMono, 8},   {kPlexMono, 8.5}, {kPlexMono, 9},        {kPlexMono, 9.5},
    {kPlexMono, 11},  {kPlexMono, 12},  {kPlexMono, 13},       {kPlexMonoMedium, 10},
    {kPlexMonoMedium, 25},              {kPlexMonoMedium, 36},
    // the information sheet: body text, titles and table headers, and the
    // raised footnote markers of each size of text
    {kPlexCond, 8},         {kPlexCond, 8.5},         {kPlexSans, 10.5},        {kPlexSans, 11},
    {kPlexSansSemibold, 10}, {kPlexSansSemibold, 10.5}, {kPlexSansSemibold, 11}, {kPlexMono, 10},
    {kPlexMono, info::kNoteScale * 8},     {kPlexMono, info::kNoteScale * 8.5f},
    {kPlexMono, info::kNoteScale * 10},    {kPlexMono, info::kNoteScale * 10.5f},
    {kPlexMono, info::kNoteScale * 11},
    // the application's device strip below the faceplate (with plex-mono 9.5 and 10)
    {kPlexMono, 10.5},
};

// The characters baked: Latin with its first extension, general punctuation,
// super- and subscripts, currency, arrows, mathematical operators and
// geometric shapes. Only those a face has are baked from it.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x017F, 0x2000, 0x20AF, 0x2190, 0x22FF, 0x25A0, 0x25FF, 0,
};

}  // namespace

// Compares the font data by address and length, not by content, so equal bytes held in two places
// count as different faces.
bool FontFace::operator==(const FontFace& other) const noexcept {
    return data.data() == other.data.data() && data.size() == other.data.size() &&
           toolkit_builtin == other.toolkit_builtin && index == other.index && scale == other.scale &&
           y_offset == other.y_offset;
}

FontDefinitions default_font_definitions() {
    FontDefinitions defaults;
    defaults.font_data.emplace(kBuiltin, FontFace{.data = {}, .toolkit_builtin = true});
    defaults.families.emplace(kProportional, std::vector<std::string>{std::string(kBuiltin)});
    defaults.families.emplace(kMonospace, std::vector<std::string>{std::string(kBuiltin)});
    return defaults;
}

FontDefinitions fonts() {
    FontDefinitions definitions = default_font_definitions();
    // This iterator stays in use while the loop inserts into the same container, so families must
    // be of a kind whose iterators survive insertion.
    const auto proportional = definitions.families.find(kProportional);
    for (const EmbeddedFace& face : kFaces) {
        definitions.font_data.insert_or_assign(std::string(face.key), FontFace{.data = face.data()});
        // The embedded face comes first and the proportional family's faces follow as fallbacks,
        // which makes the family of kPlexMono the list kPlexMono, toolkit-builtin.
        std::vector<std::string> family{std::string(face.key)};
        if (proportional != definitions.families.end()) {
            family.insert(family.end(), proportional->second.begin(), proportional->second.end());
        }
        definitions.families.insert_or_assign(std::string(face.key), std::move(family));
    }
    return definitions;
}

std::span<const Font> faceplate_fonts() { return kFaceplateFonts; }

// Registers one atlas font for each pair: the family's first face opens it and the later faces are
// merged in, supplying characters the earlier ones lack. The atlas still has to be built
// afterwards.
void bake_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, std::span<const Font> sizes) {
    // Chooses FreeType as the rasteriser; it has to be set before the atlas is built to have an
    // effect.
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    for (const Font& font : sizes) {
        const auto family = definitions.families.find(font.family);
        if (family == definitions.families.end() || family->second.empty()) {
            stop_program("faceplate font family %.*s is not defined", static_cast<int>(font.family.size()),
                         font.family.data());
        }
        bool merge = false;
        for (const std::string& key : family->second) {
            const auto face = definitions.font_data.find(key);
            if (face == definitions.font_data.end()) {
                stop_program("faceplate font face %s is not defined", key.c_str());
            }
            ImFontConfig config;
            config.MergeMode = merge;
            // The atlas font takes its size from the first face, and baked_font compares that with
            // the unscaled size, so a family's first face needs a scale of 1 to be found.
            config.SizePixels = font.size * face->second.scale;
            config.GlyphOffset.y = face->second.y_offset;
            // The first face names the font, so that `baked_font` finds it.
            const auto name_length = std::min(font.family.size(), sizeof config.Name - 1);
            // A family name too long for the buffer is cut here and would then never equal the
            // full name in baked_font.
            std::memcpy(config.Name, font.family.data(), name_length);
            config.Name[name_length] = 0;
            if (face->second.toolkit_builtin) {
                atlas.AddFontDefault(&config);
            } else {
                // The atlas only reads the data; it stays where the program keeps it.
                config.FontData = const_cast<unsigned char*>(face->second.data.data());
                config.FontDataSize = static_cast<int>(face->second.data.size());
                // With ownership left at its default, the atlas would try to free bytes that
                // belong to the program.
                config.FontDataOwnedByAtlas = false;
                config.FontNo = face->second.index;
                config.GlyphRanges = kGlyphRanges;
                atlas.AddFont(&config);
            }
            merge = true;
        }
    }
}

// Works only once the atlas is built, since ImGui fills in FontSize and ConfigData then.
ImFont& baked_font(const ImFontAtlas& atlas, Font font) {
    for (ImFont* baked : atlas.Fonts) {
        // Sizes are compared exactly, with no tolerance, so a computed size must come from the
        // same float arithmetic as its baked entry, as kNoteScale * size does.
        if (baked->FontSize == font.size && baked->ConfigData != nullptr &&
            font.family == std::string_view(baked->ConfigData->Name)) {
            return *baked;
        }
    }
    stop_program("faceplate font %.*s at %.2f points was not baked", static_cast<int>(font.family.size()),
                 font.family.data(), static_cast<double>(font.size));
}

}  // namespace lathe::editor
