/*
 * Moves text between UTF-8 and the fixed-size, null-terminated fields of the VST3 interface. One
 * overload of copy_text cuts bytes to fit; the other decodes a code point at a time and writes
 * UTF-16, and utf8_from goes the opposite way. Sequences that fail the checks and unpaired
 * surrogates turn into U+FFFD, so bad text shortens or changes a name but raises no error.
 */
#include "lathe/vst3/text.h"

#include <algorithm>
#include <cstring>

namespace lathe::vst3 {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point from the front of `text` and drops its bytes.
char32_t next_code_point(std::string_view& text) noexcept {
    // The text must not be empty. Each path below drops at least one byte, which is what ends the
    // caller's loop.
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    char32_t cp = lead;
    char32_t min = 0;
    if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else if (lead >= 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        // C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9. C0 and C1 are left out because they
        // could only spell values below 0x80.
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0x80) {
        text.remove_prefix(1);
        return replacement;
    }
    if (text.size() < length) {
        // Only the lead goes, so the bytes after it are tried again: a final E2 82 gives two
        // replacements.
        text.remove_prefix(1);
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            // The byte that broke the sequence stays: C3 41 gives a replacement and then "A".
            text.remove_prefix(1);
            return replacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    text.remove_prefix(length);
    // Overlong forms, surrogates and values past Unicode's end have used up their whole sequence
    // by now, so each gives one replacement: ED A0 80 decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return replacement;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void copy_text(std::string_view text, char* field, std::size_t size) noexcept {
    // Without this, size - 1 would wrap round and the copy would overrun the field.
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void copy_text(std::string_view text, Char16* field, std::size_t units) noexcept {
    if (units == 0) return;
    std::size_t at = 0;
    while (!text.empty()) {
        const char32_t cp = next_code_point(text);
        const std::size_t needed = cp >= 0x10000 ? 2 : 1;
        // One unit is kept for the terminator, and a pair is never split: with 3 units and one
        // used, U+1F600 needs 1 + 2 > 2 and is dropped.
        if (at + needed > units - 1) break;
        if (needed == 2) {
            field[at++] = static_cast<Char16>(0xD800 + ((cp - 0x10000) >> 10));
            field[at++] = static_cast<Char16>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            field[at++] = static_cast<Char16>(cp);
        }
    }
    field[at] = u'\0';
}

std::string utf8_from(const Char16* text, std::size_t units) {
    std::string out;
    // A field filled to its last unit needs no terminator.
    for (std::size_t i = 0; i < units && text[i] != u'\0'; ++i) {
        const char32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool next_is_low = i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        if (high && next_is_low) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i then skips
            // the low half.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace lathe::vst3
