/*
 * Reads and writes UTF-8 one scalar at a time, keeping no state between calls. The functions that
 * walk a text forward step by the length decodeUtf8() returns, which is at least 1 even for
 * invalid bytes, so they end on any input. An invalid byte comes back as U+FFFD with length 1,
 * while a genuine U+FFFD takes three bytes; validity and repair rest on that difference.
 */
#include "Codec/Utf8.hpp"

namespace ferrowin::text {

// The offset must lie below text.size(), as the lead byte is read unchecked. For E2 82 AC the lead
// gives 2, the next byte 0x82 and the last 0x20AC.
Utf8Scalar decodeUtf8(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length;
    char32_t scalar;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms, so they fall through to the invalid case along
    // with stray continuation bytes and F5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return {replacementCharacter, 1};
    }
    if (at + length > text.size())
        return {replacementCharacter, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return {replacementCharacter, 1};
        scalar = (scalar << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 is an overlong 0, ED A0 80 gives the
    // surrogate 0xD800 and F4 90 80 80 gives 0x110000.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return {replacementCharacter, 1};
    return {scalar, length};
}

// ---- encoding -------------------------------------------------------------------------------

bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeUtf8(text, at);
        if (d.scalar == replacementCharacter && d.length == 1 &&
            static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
        at += d.length;
    }
    return true;
}

std::string repairedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeUtf8(text, at);
        // Each invalid byte gets its own U+FFFD, so a cut-off E2 82 becomes two of them and the
        // result can outgrow the reserved size.
        if (d.scalar == replacementCharacter && d.length == 1)
            appendUtf8(out, replacementCharacter);
        else
            out.append(text.substr(at, d.length));
        at += d.length;
    }
    return out;
}

std::size_t utf16Length(std::string_view text) noexcept {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeUtf8(text, at);
        // An invalid byte counts as one unit, the same as the U+FFFD that repairedUtf8() would put
        // in its place.
        units += d.scalar > 0xFFFF ? 2 : 1;
        at += d.length;
    }
    return units;
}

// Does not check the scalar: callers must keep out surrogates and values above 0x10FFFF. 0xE9
// becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ---- character sets -------------------------------------------------------------------------

bool isNewline(char32_t c) noexcept {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) noexcept {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85)
        return true;
    // The separators of Unicode 15 (Zs, Zl, Zp), a set that has not grown since 6.3.
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the same bytes, so it lives no longer than they do. Text of white
// space alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decodeUtf8(text, begin);
        if (!isWhitespaceOrNewline(d.scalar))
            break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1; // back to the lead byte of the last scalar
        // Steps back over at most three continuation bytes, the most a scalar has, and never past
        // the part already trimmed at the front.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const auto d = decodeUtf8(text, start);
        // The scalar must end exactly at the end. With a space followed by a stray 0x80, the walk
        // back lands on the space, whose length 1 falls short of 2, so nothing is cut.
        if (start + d.length != end || !isWhitespaceOrNewline(d.scalar))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool containsNewline(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeUtf8(text, at);
        if (isNewline(d.scalar))
            return true;
        at += d.length;
    }
    return false;
}

} // namespace ferrowin::text
