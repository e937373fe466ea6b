#pragma once
// What the localization needs of ICU's locale data: the plural form and the digits of a counted
// phrase, the user's locale for numbers, and the writing direction of a language. The tables
// themselves are read by Model/Localization.hpp.

#include "Model/Localization.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowin::Localization {

// Whether the language of this process's bundle is written right to left; fixed for the life
// of the process.
bool isRightToLeft();
bool isRightToLeft(std::string_view language);

// The counted phrase of the key for n: the plural form chosen by the bundle's language, the
// number written with the digits of `numberLocale` (an ICU locale id).
std::string count(std::string_view key, std::int64_t n, const LocalizationBundle& bundle,
                  std::string_view numberLocale);
// The user's locale for numbers (the environment's, as ICU reads it).
std::string currentLocale();
// The integer as the locale writes it, grouping and digits included.
std::string formattedInteger(std::int64_t n, std::string_view locale);

} // namespace ferrowin::Localization
