/*
 * Decodes percent escapes in one pass, byte by byte; a malformed escape rejects the whole text.
 */
#include "Platform/FileSystem/PercentEncoding.hpp"

namespace ferrowin::platform {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
        if (at + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[at + 1]), low = hexValue(text[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash.
        out += char(high * 16 + low);
        at += 2;
    }
    return out;
}

} // namespace ferrowin::platform
