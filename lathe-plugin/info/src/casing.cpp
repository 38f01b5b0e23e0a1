/*
 * Changes the case of UTF-8 text through ICU, with the root locale so that the result does not
 * follow the user's language.
 */
#include "lathe/info/casing.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lathe::info {
namespace {

template <class Map>
std::string mapped(std::string_view text, Map map) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    map(s);
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

// The number of characters can change: "ß" becomes "SS".
std::string upper(std::string_view text) {
    return mapped(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

std::string lower(std::string_view text) {
    return mapped(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

}  // namespace lathe::info
