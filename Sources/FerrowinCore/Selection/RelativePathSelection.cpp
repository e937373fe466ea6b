/*
 * Works out relative paths from lists of components, without asking the file system. paths() sends
 * the base and each selected path through components(), requires the base's list to be a proper
 * prefix, and joins the rest with slashes. One unsuitable path makes the whole result absent.
 */
#include "Selection/RelativePathSelection.hpp"

#include <algorithm>

namespace ferrowin::RelativePathSelection {

std::optional<std::vector<std::string>> components(std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> list;
    std::size_t start = 0;
    // "/a/../b" yields "", "a", ".." and "b", which leaves only "b". The last piece sets start to
    // size + 1, and that ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (list.empty())
                return std::nullopt;
            list.pop_back();
        } else {
            list.emplace_back(piece);
        }
    }
    return list;
}

std::optional<std::vector<std::string>> paths(std::string_view base,
                                              const std::vector<std::string>& selected) {
    if (selected.empty())
        return std::nullopt;
    const auto root = components(base);
    if (!root)
        return std::nullopt;
    std::vector<std::string> result;
    result.reserve(selected.size());
    for (const auto& path : selected) {
        const auto parts = components(path);
        // The size test must come first, because std::equal reads root->size() parts. Whole
        // components are compared, so "/a/bc" is not below "/a/b".
        if (!parts || parts->size() <= root->size() ||
            !std::equal(root->begin(), root->end(), parts->begin()))
            return std::nullopt;
        std::string relative;
        for (auto it = parts->begin() + static_cast<long>(root->size()); it != parts->end(); ++it) {
            if (!relative.empty())
                relative += '/';
            relative += *it;
        }
        result.push_back(std::move(relative));
    }
    return result;
}

} // namespace ferrowin::RelativePathSelection
