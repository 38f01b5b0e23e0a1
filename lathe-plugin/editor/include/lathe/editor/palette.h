#pragma once
// The faceplate's colours that more than one part paints with (the
// application's window around the faceplate among them), each named once by
// the part it plays, so that a shade changes everywhere at once. Colours only
// one part uses stay with that part.
#include "lathe/editor/draw.h"

namespace lathe::editor {

inline constexpr ImU32 kInk = rgb(0x3C3A36);             // labels, scales, the header band, status texts
inline constexpr ImU32 kWordmark = rgb(0xEBE6DA);        // the wordmark on the header band
inline constexpr ImU32 kStrap = rgb(0xA9A395);           // "DECLICKER" and the strap line beside it
inline constexpr ImU32 kStatusBand = rgb(0xBDB6A7);
inline constexpr ImU32 kPlateTop = rgb(0xD4CFC3);        // the plate's gradient, top to bottom
inline constexpr ImU32 kPlateBottom = rgb(0xC6C0B2);

// The dark readouts: the display's gradient, its amber digits, the unit
// beside them and the words above them.
inline constexpr ImU32 kDisplayTop = rgb(0x1B1A17);
inline constexpr ImU32 kDisplayBottom = rgb(0x26241F);
inline constexpr ImU32 kReadoutUnit = rgb(0xC98A2E);
inline constexpr ImU32 kReadoutCaption = rgb(0x8C7547);

// The light panels (the chart, the data sheet) and their outline.
inline constexpr ImU32 kPaper = rgb(0xF4ECD4);
inline constexpr ImU32 kPaperEdge = rgb(0xA89F8A);
inline constexpr ImU32 kSeries = rgb(0x2F3B6B);          // the chart's line, a sheet's first bar series
inline constexpr ImU32 kMuted = rgb(0x6A6455);           // key sub-labels, a sheet's notes

// Lamps and digits: green, amber and red by state, and a lamp that is off.
inline constexpr ImU32 kGreen = rgb(0x7EC27A);
inline constexpr ImU32 kAmber = rgb(0xF2A93B);
inline constexpr ImU32 kRed = rgb(0xE2553F);
inline constexpr ImU32 kLampOff = rgb(0x6D6553);

// The keys: outline and shadow, faces at rest and pressed, labels.
inline constexpr ImU32 kKeyBorder = rgb(0x8C8577);
inline constexpr ImU32 kKeyFaceRaised = rgb(0xECE8DE);
inline constexpr ImU32 kKeyFaceSunk = rgb(0xD9D4C7);
inline constexpr ImU32 kKeyBodySunk = rgb(0xBDB6A6);
inline constexpr ImU32 kKeyLabel = rgb(0x2C2A26);

}  // namespace lathe::editor
