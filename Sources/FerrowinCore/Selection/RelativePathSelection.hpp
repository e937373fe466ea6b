#pragma once
// Copy Relative Paths: the selected paths relative to the shown folder, worked out on the text
// alone (links are not resolved). Nothing rather than a path that climbs out of the base.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::RelativePathSelection {

// The components of an absolute path with "." and ".." applied; absent for a relative path
// and for one that climbs above "/".
std::optional<std::vector<std::string>> components(std::string_view path);
// Each selected path relative to base, in selection order; absent when the selection is empty
// or any path is not strictly below base.
std::optional<std::vector<std::string>> paths(std::string_view base,
                                              const std::vector<std::string>& selected);

} // namespace ferrowin::RelativePathSelection
