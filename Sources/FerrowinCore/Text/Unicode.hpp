#pragma once
// Unicode rules of the core on ICU: lengths in UTF-16 units and in user-perceived characters
// (extended grapheme clusters), cutting texts on character boundaries, the white-space and
// line-break sets, and the folding of text a user typed. Every text is UTF-8; invalid
// sequences count as U+FFFD wherever a function reads characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowin::text {

// ---- encoding -------------------------------------------------------------------------------

bool isValidUtf8(std::string_view text) noexcept;
// The text with every invalid sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// Number of UTF-16 code units of the text (scalars above U+FFFF count two).
std::size_t utf16Length(std::string_view text) noexcept;

void appendUtf8(std::string& out, char32_t scalar);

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

// Line breaks: U+000A–U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t scalar) noexcept;
// White space and line breaks: the separators (Zs, Zl, Zp), U+0009–U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;
// Letters, marks and numbers of any script (general categories L*, M*, N*).
bool isAlphanumeric(char32_t scalar) noexcept;

// The text without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);
bool containsNewline(std::string_view text);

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
