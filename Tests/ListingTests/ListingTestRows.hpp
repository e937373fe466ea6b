#pragma once
// What several listing tests build their rows and orders from.

#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"

#include <string>
#include <vector>

namespace ferrowin {

inline const FileSortOrder byName{SortKey::name, true, true};

inline std::vector<std::string> pathsOf(const std::vector<FileItem>& rows) {
    std::vector<std::string> paths;
    for (const auto& r : rows)
        paths.push_back(r->path);
    return paths;
}

} // namespace ferrowin
