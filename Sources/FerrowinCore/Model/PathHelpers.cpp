#include "Model/PathHelpers.hpp"

#include <cctype>

namespace ferrowin {

std::string ShellQuotedPaths::quote(std::string_view path) {
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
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
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string fileUrl(std::string_view path, bool directory) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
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

} // namespace ferrowin
