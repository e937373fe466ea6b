#pragma once
// Unicode rules of the core on ICU: lengths in user-perceived characters (extended grapheme
// clusters), cutting texts on character boundaries, the letters and digits of any script, and
// the case, normalisation and folding of text a user typed. Every text is UTF-8; invalid
// sequences count as U+FFFD wherever a function reads characters. What needs no Unicode table
// (scalars, UTF-16 lengths, white space) is in Codec/Utf8.hpp.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowin::text {

// ---- characters -----------------------------------------------------------------------------

// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);

// The first `count` characters of the text (all of it when it has fewer).
std::string_view prefixCharacters(std::string_view text, std::size_t count);

// The longest run of whole characters from the start whose UTF-16 length is at most
// `maxUtf16Units` and whose UTF-8 length is at most `maxUtf8Bytes`; negative limits count as 0.
std::string_view prefixFitting(std::string_view text, long maxUtf16Units,
                               long maxUtf8Bytes = static_cast<long>(~0UL >> 1));

// ---- character sets -------------------------------------------------------------------------

// Letters, marks and numbers of any script (general categories L*, M*, N*).
bool isAlphanumeric(char32_t scalar) noexcept;

// ---- case and normalisation -----------------------------------------------------------------

// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Full lower case by the root locale's rules.
std::string lowercased(std::string_view text);
// The form in which typed text is matched against names: default case folding (case only;
// accents and widths stay), then NFC.
std::string foldedForMatching(std::string_view text);
// `foldedForMatching` with the diacritics (non-spacing marks after decomposition) removed too:
// the form of name patterns that ignore case and diacritics.
std::string foldedIgnoringDiacritics(std::string_view text);

// Plain string order of two texts: their NFC forms compared by scalar values (bytewise UTF-8).
// Canonically equivalent texts compare equal. Returns <0, 0 or >0.
int compareCanonical(std::string_view a, std::string_view b);

} // namespace ferrowin::text
