#pragma once
// The LIKE comparison of names with a typed pattern: "*" stands for any run of characters, "?"
// for one, and case and diacritic marks are ignored (Résumé.pdf matches resume*).

#include <string_view>

namespace ferrowin::text {

bool likeMatches(std::string_view pattern, std::string_view text);

} // namespace ferrowin::text
