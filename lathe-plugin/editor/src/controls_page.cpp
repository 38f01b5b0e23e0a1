// The controls page: header band, sensitivity display and knob, the clicks
// display, the listen, bypass and protection keys, and the status band.
#include "lathe/editor/controls_page.h"
#include "lathe/editor/faceplate.h"
#include "lathe/editor/palette.h"

namespace lathe::editor {
namespace {


// Turns page coordinates into screen coordinates by adding the page's origin: with an origin of
// (100, 50), at(26, 72) gives (126, 122). The rectangle form takes two corners, not a corner and a
// size.
struct Place {
    ImVec2 origin;
    ImVec2 operator()(float x, float y) const { return {origin.x + x, origin.y + y}; }
    Rect operator()(float left, float top, float right, float bottom) const {
        return {(*this)(left, top), (*this)(right, bottom)};
    }
};

void header(Ui& ui, Painter painter, Panel& panel, Place at) {
    fill(painter, at(0, 0, 520, 54), 0, kInk);
    band_icon(ui, painter, panel.icon, at(18, 9, 54, 45));
    const float w = brand(painter, kWordmark, at.origin.x + 60, at.origin.y + 38, 18);
    // The wordmark starts at 60 and is w wide, so 68 + w leaves 8 units between it and this word.
    text(painter, {kPlexCond, 18}, kStrap, at(68 + w, 38), kLeftBottom, "DECLICKER");
    text(painter, {kPlexMono, 9.5f}, kStrap, at(432, 36), kRightBottom, "CLICK REPAIR · STEREO");
    // The page changes from the next frame on; this one completes as it began.
    if (Faceplate::small_key(ui, painter, "info-key", at(444, 14, 496, 40), "INFO")) panel.info_open = true;
}

void sensitivity_display(Painter painter, float s, float base_threshold, Place at) {
    text(painter, {kPlexCond, 10}, kInk, at(26, 72), kLeftTop, "SENSITIVITY");
    vgrad(painter, at(26, 90, 226, 146), kDisplayTop, kDisplayBottom);
    // Anchored at its right edge, so the number grows leftwards and the percent sign at 205 stays
    // put for one digit or three.
    text(painter, {kPlexMonoMedium, 36}, kAmber, at(200, 140), kRightBottom, whole_number(s));
    text(painter, {kPlexMono, 13}, kReadoutUnit, at(205, 135), kLeftBottom, "%");
    text(painter, {kPlexMono, 8.5f}, kReadoutCaption, at(34, 96), kLeftTop, threshold_text(s, base_threshold));
}

void listen_keys(Ui& ui, Painter painter, const Controls& controls, Place at) {
    text(painter, {kPlexCond, 10}, kInk, at(26, 302), kLeftTop, "LISTEN");
    // Read once for both keys, so exactly one of the two is lit in a frame, even if the value
    // changes while they are drawn.
    const bool monitor = controls.monitor();
    const bool repaired_clicked =
        Faceplate::key(ui, painter, "REPAIRED", at(26, 320, 123.5f, 366), "REPAIRED", "audio", !monitor, kAmber);
    const bool clicks_clicked =
        Faceplate::key(ui, painter, "CLICKS", at(128.5f, 320, 226, 366), "CLICKS", "only", monitor, kAmber);
    // Both keys are drawn before either changes anything, so one frame sets monitor at most once.
    if (repaired_clicked && monitor) {
        controls.set_monitor(false);
    } else if (clicks_clicked && !monitor) {
        controls.set_monitor(true);
    }
    const bool bypass = controls.bypass();
    if (Faceplate::key(ui, painter, "BYPASS", at(26, 376, 226, 416), "BYPASS", "", bypass, kRed)) {
        controls.set_bypass(!bypass);
    }
}

struct ProtectionKey {
    std::string_view label;
    std::string_view sub;
};
// The index is the protection level handed to set_protection, so reordering the entries would
// change what each key sets.
constexpr ProtectionKey kProtectionKeys[] = {{"OFF", "32 ms"}, {"STANDARD", "≈ 1 s"}, {"EXTENDED", "≈ 2 s"}};

void protection_keys(Ui& ui, Painter painter, const Controls& controls, Place at) {
    text(painter, {kPlexCond, 10}, kInk, at(262, 302), kLeftTop, "PERCUSSION PROTECTION");
    const std::uint8_t protection = controls.protection();
    // Stays -1 when no key was clicked. The keys are drawn against the one level read above, and
    // the change waits until after the loop, so a click cannot light two keys in one frame.
    int chosen = -1;
    for (int level = 0; level < 3; ++level) {
        // The left edges come to 262, 341 and 420, and the last key ends at 494.
        const float left = 262 + 79.0f * level;  // 74 wide, 5 apart
        const ProtectionKey& key = kProtectionKeys[level];
        if (Faceplate::key(ui, painter, key.label, at(left, 320, left + 74, 366), key.label, key.sub,
                           protection == level, kAmber)) {
            chosen = level;
        }
    }
    // A click on the key already lit writes nothing. The cast loses nothing, since chosen is 0, 1
    // or 2 here.
    if (chosen >= 0 && chosen != protection) controls.set_protection(static_cast<std::uint8_t>(chosen));
}

}  // namespace

void controls_page(Ui& ui, Painter painter, const Controls& controls, const StatsFrame& stats, Panel& panel,
                   ImVec2 origin, float base_threshold) {
    const Place at{origin};
    header(ui, painter, panel, at);
    // One reading serves both the display and the knob. The display is drawn before the knob runs,
    // so a change the knob makes in this frame shows there in the next one at the earliest.
    const float s = controls.sensitivity();
    sensitivity_display(painter, s, base_threshold, at);
    sensitivity_knob(ui, painter, controls, panel, origin, s);
    clicks_display(painter, panel.meter, stats.rate, origin);
    listen_keys(ui, painter, controls, at);
    protection_keys(ui, painter, controls, at);
    fill(painter, at(0, 428, 520, 470), 0, kStatusBand);
    text(painter, {kPlexMono, 9.5f}, kInk, at(26, 449), kLeftCentre, status_text(stats));
}

}  // namespace lathe::editor
