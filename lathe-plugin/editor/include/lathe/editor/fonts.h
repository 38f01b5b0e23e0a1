#pragma once
// The faceplate's five embedded faces, their named families and the Dear ImGui
// font atlas baked from them.
//
// Font definitions are two maps: face data by key, and families, each an
// ordered list of face keys tried in turn for every character. Each faceplate
// family starts with its own face and falls back to the default proportional
// list. Dear ImGui draws each font at the size it was baked at, so the atlas
// bakes every (family, size) the faceplate uses as a font of its own: the
// family's first face with its fallbacks merged in.
#include <imgui.h>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lathe::editor {

inline constexpr std::string_view kPlexCond = "plex-cond";
inline constexpr std::string_view kPlexMono = "plex-mono";
inline constexpr std::string_view kPlexMonoMedium = "plex-mono-medium";
inline constexpr std::string_view kPlexSans = "plex-sans";
inline constexpr std::string_view kPlexSansSemibold = "plex-sans-semibold";

// The two standard families of the toolkit's defaults.
inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";

// One face: TrueType bytes that stay where the program stores them, or the
// toolkit's own built-in face.
struct FontFace {
    std::span<const unsigned char> data;
    bool toolkit_builtin = false;
    int index = 0;       // face index within the file
    float scale = 1;     // size scale
    float y_offset = 0;  // vertical offset in points

    bool operator==(const FontFace& other) const noexcept;
};

struct FontDefinitions {
    std::map<std::string, FontFace, std::less<>> font_data;
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    bool operator==(const FontDefinitions&) const = default;
};

// The toolkit's defaults: its built-in face under both standard families.
FontDefinitions default_font_definitions();

// The defaults plus the five faceplate faces, each under its key and as a
// family of the same name. No side effects.
FontDefinitions fonts();

// A family and a size in points: how every faceplate text names its font.
struct Font {
    std::string_view family;
    float size;
};

// Every (family, size) the faceplate draws with.
std::span<const Font> faceplate_fonts();

// Adds one font per entry of `sizes` to `atlas`, with the FreeType builder;
// face data is referred to, not copied. Building the atlas is left to its user
// (the renderer, or `ImFontAtlas::Build` without one).
void bake_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, std::span<const Font> sizes);

// The baked font of exactly this family and size. Asking for one that was not
// baked is a bug in the faceplate and stops the program.
ImFont& baked_font(const ImFontAtlas& atlas, Font font);

}  // namespace lathe::editor
