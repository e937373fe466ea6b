/*
 * Splits and joins paths purely as text. Trailing slashes are removed first by one shared helper,
 * on which the last component, the extension, the parent and the joining all rest. Apart from
 * fixed texts, returned views point into the caller's text, which must outlive them.
 */
#include "Model/PathText.hpp"

#include <algorithm>

namespace ferrowin::PathText {

bool hasDotComponent(std::string_view path) {
    std::size_t start = 0;
    // The bound is inclusive so that an empty last component is visited too, and min turns a
    // missing slash into the end, after which start passes the size and the loop stops.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        if (component == "." || component == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string_view lastComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/")
        return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension(std::string_view path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string deletingLastComponent(std::string_view path) {
    return std::string(parentPart(path));
}

std::string_view parentPart(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    // For "/a//b" the cut leaves "/a/", hence the second trimming.
    return withoutTrailingSlashes(path.substr(0, slash));
}

std::string appending(std::string_view folder, std::string_view name) {
    folder = withoutTrailingSlashes(folder);
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

} // namespace ferrowin::PathText
