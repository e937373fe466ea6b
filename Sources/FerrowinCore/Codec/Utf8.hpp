#pragma once
// UTF-8 without ICU: decoding scalars, validity and repair, lengths in UTF-16 units, and the
// white-space and line-break sets, which the records check names against and which every layer
// may use without linking ICU. Invalid sequences read as U+FFFD, one byte each. What needs
// Unicode's tables beyond these (characters, case, normalisation, collation) is in Text/.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ferrowin::text {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// One scalar read at a byte offset: the scalar and the bytes it takes (1 for an invalid
// sequence, which reads as U+FFFD). Strict: no overlong forms, no surrogates, nothing above
// U+10FFFF.
struct Utf8Scalar {
    char32_t scalar;
    std::size_t length;
};
Utf8Scalar decodeUtf8(std::string_view text, std::size_t at) noexcept;

// Eight bytes at a time: the collations of the listing database ask this for every comparison.
inline bool isAscii(std::string_view text) noexcept {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; at < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
    return true;
}
bool isValidUtf8(std::string_view text) noexcept;
// The text with every invalid sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// Number of UTF-16 code units of the text (scalars above U+FFFF count two).
std::size_t utf16Length(std::string_view text) noexcept;

void appendUtf8(std::string& out, char32_t scalar);

// Line breaks: U+000A–U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t scalar) noexcept;
// White space and line breaks: the separators (Zs, Zl, Zp), U+0009–U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;

// The text without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);
bool containsNewline(std::string_view text);

} // namespace ferrowin::text
