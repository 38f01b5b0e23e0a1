#pragma once
// What a headless frame drew: every vertex of every draw list, for tests that
// find shapes by their colour.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "frames.h"

namespace lathe::editor::test {

struct Box {
    ImVec2 min{FLT_MAX, FLT_MAX};
    ImVec2 max{-FLT_MAX, -FLT_MAX};

    bool empty() const { return min.x > max.x; }
    ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

struct Drawn {
    std::vector<ImDrawVert> vertices;

    explicit Drawn(const ImDrawData& data) {
        for_each_vertex(data, [&](const ImDrawVert& v) { vertices.push_back(v); });
    }

    // The box around the vertices of exactly this colour with y in [top, bottom].
    Box box(ImU32 colour, float top = -FLT_MAX, float bottom = FLT_MAX) const {
        Box b;
        for (const ImDrawVert& v : vertices) {
            if (v.col != colour || v.pos.y < top || v.pos.y > bottom) continue;
            b.min = {std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y)};
            b.max = {std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y)};
        }
        return b;
    }

    std::size_t count(ImU32 colour) const {
        return static_cast<std::size_t>(
            std::count_if(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) { return v.col == colour; }));
    }
};

}  // namespace lathe::editor::test
