#pragma once
// The text edits of a batch rename on ICU: full case mappings, title case, cutting
// user-perceived characters from either end, and find and replace that matches canonically
// equivalent text and, when asked, ignores case. Matches start and end on character
// boundaries, so an accent is never split from its letter.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowin::text {

// Full upper case by the root locale's rules (a sharp s becomes "SS").
std::string uppercased(std::string_view text);
// Every word, separated by white space or line breaks, with its first character in title case
// and the rest in lower case.
std::string titleCased(std::string_view text);
// The text without its first `fromStart` and then its last `fromEnd` characters; empty when
// fewer remain.
std::string droppingCharacters(std::string_view text, std::size_t fromStart, std::size_t fromEnd);
// Every occurrence of `find` replaced by `replacement`, searched from the start; a match is
// never searched again and matches never overlap. An empty `find` leaves the text.
std::string replacingAll(std::string_view text, std::string_view find, std::string_view replacement,
                         bool ignoreCase);

} // namespace ferrowin::text
