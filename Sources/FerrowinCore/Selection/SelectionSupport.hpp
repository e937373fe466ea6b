#pragma once
// What several selection sources share: the refusal of incomplete rows and the name of a path.

#include <string_view>

namespace ferrowin::selectionsupport {

inline constexpr auto incompleteDetails =
    "The selected file details are incomplete. Refresh the folder and select the items again.";

// "/a/b/" gives "b", "b" gives "b", "/" gives "".
inline std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace ferrowin::selectionsupport
