#pragma once
// Paths that come from outside the listings (paste, drop, other applications) captured with
// their identities: each item read through a descriptor of its containing folder (a final link
// not followed), checked against a path-based reading, and once all are read, every one proved
// again, so that an item replaced during the capture is refused.

#include "Model/FileItem.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ferrowin::SelectionSnapshot {

// One minimal FileItem per path, in input order, carrying its entry and containing-folder
// identities. `progress` is called before items 0, 128, 256, …; `afterRead` (a test seam)
// after each item was read through its folder. Errors of either end the capture.
std::vector<FileItem> capture(const std::vector<std::string>& paths,
                              const std::function<void()>& progress,
                              const std::function<void(std::size_t)>& afterRead = {});

} // namespace ferrowin::SelectionSnapshot
