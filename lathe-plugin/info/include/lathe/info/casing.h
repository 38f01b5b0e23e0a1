#pragma once
// Full Unicode case mapping in the root locale, so "ß" becomes "SS" and
// Greek and Cyrillic letters change case as well; not byte by byte.
#include <string>
#include <string_view>

namespace lathe::info {

std::string upper(std::string_view text);
std::string lower(std::string_view text);

}  // namespace lathe::info
