#pragma once
// The localized standard comparison of texts: the order in which the file browser lists names,
// kind texts and paths, and the collation of the listing cache. Locale-aware (the process's
// locale), runs of digits compared by their numeric value (file2 before file10), case and
// accents significant only after the letters themselves. Invalid UTF-8 reads as U+FFFD.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ferrowin::text {

// <0 when a sorts before b, 0 when the collation finds them the same, >0 otherwise.
int localizedStandardCompare(std::string_view a, std::string_view b) noexcept;

// The text's sort key under the same collation: comparing two keys' bytes (compareKeys) gives
// exactly localizedStandardCompare of their texts, so a text sorted often is keyed once.
std::string collationKey(std::string_view text);
// The same key's length; the key is in out when it is shorter than out (which also takes a
// closing zero), so that a caller whose buffer was too short can ask again.
std::size_t collationKey(std::string_view text, std::span<char> out);
int compareKeys(std::string_view a, std::string_view b) noexcept;

} // namespace ferrowin::text

namespace ferrowin::text {

// The same comparison with the signature of an SQLite collation (sqlite3_create_collation's
// xCompare); the listing cache registers it so that rows come back in the listing's order.
int listingCollation(void* context, int lengthA, const void* a, int lengthB,
                     const void* b) noexcept;

} // namespace ferrowin::text
