/*
 * Checks a cached texture against its GL context and closes an open sensitivity gesture no more
 * than once.
 */
#include "lathe/editor/panel.h"

namespace lathe::editor {

bool HeaderTexture::usable_in(const GlContext& gl) const noexcept {
    const std::weak_ptr<const void> current = gl.identity();
    // Neither pointer ordering before the other means both share one owner.
    return texture != nullptr && !owner.expired() && !owner.owner_before(current) &&
           !current.owner_before(owner);
}

void Panel::end_gesture(const Controls& controls) {
    if (!gesture_open) return;
    gesture_open = false;
    controls.end_sensitivity();
}

}  // namespace lathe::editor
