/*
 * Turns paths and names into text for other readers: a shell, the user's eyes, or a file URL.
 * Quoting and display both walk the text scalar by scalar through text::decodeUtf8 and share the
 * test for control characters, but quoting keeps every byte recoverable while display substitutes
 * pictures or U+FFFD. The rest works on bytes alone, and none of it touches the file system.
 */
#include "Model/PathHelpers.hpp"

#include "Codec/Utf8.hpp"

#include <cctype>

namespace ferrowin {

namespace {

bool isControl(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

bool changesDirection(char32_t scalar) {
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
           (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

// One control character's bytes in $'…' form.
std::string ansiC(std::string_view bytes) {
    std::string out = "$'";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            out += "\\n";
        else if (byte == '\t')
            out += "\\t";
        else {
            // Three octal digits for each byte, two bits then three and three: ESC, 0x1B, becomes
            // \033, and U+0085, two bytes in UTF-8, becomes \302\205.
            out += '\\';
            out += char('0' + (byte >> 6));
            out += char('0' + ((byte >> 3) & 7));
            out += char('0' + (byte & 7));
        }
    }
    return out + "'";
}

} // namespace

std::string ShellQuotedPaths::quote(std::string_view path) {
    std::string out = "'";
    for (std::size_t at = 0; at < path.size();) {
        const auto [scalar, length] = text::decodeUtf8(path, at);
        const std::string_view bytes = path.substr(at, length);
        at += length;
        // The quotes are closed, the escaped quote stands outside them, and they open again, since
        // a single-quoted shell string has no escapes.
        if (bytes == "'")
            out += "'\\''";
        // A byte that is no UTF-8 reads as U+FFFD of one byte; a terminal may take it for C1.
        else if (isControl(scalar) || (scalar == text::replacementCharacter && length == 1))
            out += "'" + ansiC(bytes) + "'";
        else
            out += bytes;
    }
    out += '\'';
    return out;
}

std::string ShownNames::visible(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto [scalar, length] = text::decodeUtf8(name, at);
        if (scalar < 0x20)
            text::appendUtf8(out, 0x2400 + scalar);
        else if (scalar == 0x7F)
            text::appendUtf8(out, 0x2421);
        else if (isControl(scalar) || changesDirection(scalar))
            text::appendUtf8(out, text::replacementCharacter);
        else
            out.append(name, at, length);
        at += length;
    }
    return out;
}

std::string ShellQuotedPaths::lines(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += quote(paths[i]);
    }
    return out;
}

std::string FilenameStem::value(std::string_view name, bool isDirectory) {
    if (isDirectory)
        return std::string(name);
    const auto dot = name.rfind('.');
    // ".bashrc" and "notes." stay whole; "a.tar.gz" gives "a.tar", as only the last dot counts.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string fileUrl(std::string_view path, bool directory) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // The percent sign is not in the set, so "100%" becomes "100%25" and a literal percent
        // cannot be read as an escape.
        if (std::isalnum(byte) ||
            std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    if (directory && !out.ends_with('/'))
        out += '/';
    return out;
}

std::string lastPathComponent(std::string_view path) {
    if (path == "/")
        return std::string(path);
    // "/a/b//" is first cut to "/a/b"; otherwise nothing would follow the last slash.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace ferrowin
