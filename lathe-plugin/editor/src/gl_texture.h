#pragma once
// Textures of the current OpenGL context.
#include <imgui.h>

#include <cstdint>
#include <span>

namespace lathe::editor {

// Uploads `width` x `height` RGBA pixels with straight alpha (the renderer
// blends source alpha over one minus source alpha): linear filtering, clamped
// edges, no mipmaps.
ImTextureID upload_rgba(std::span<const std::uint8_t> pixels, int width, int height);

void delete_texture(ImTextureID texture);

}  // namespace lathe::editor
