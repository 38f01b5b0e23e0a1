#pragma once
// Texts in VST3 records: fixed-size fields of 8-bit UTF-8 or of UTF-16 units,
// always terminated, cut to fit.
#include <cstddef>
#include <string>
#include <string_view>

#include "lathe/vst3/abi.h"

namespace lathe::vst3 {

// Copies at most `size` - 1 bytes of `text` into `field` and terminates it.
void copy_text(std::string_view text, char* field, std::size_t size) noexcept;

// Converts UTF-8 `text` into at most `units` - 1 UTF-16 units (never half a
// surrogate pair) and terminates it; malformed bytes become U+FFFD.
void copy_text(std::string_view text, Char16* field, std::size_t units) noexcept;

// Reads a terminated UTF-16 text of at most `units` units as UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf8_from(const Char16* text, std::size_t units);

}  // namespace lathe::vst3
