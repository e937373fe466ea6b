#pragma once
// The status of an item named by a path that may be longer than the system lets a path be: past
// the limit it is asked through its folder, whose own path may still fit (an item published
// through open folders can lie that deep).

#include <sys/stat.h>

#include <string_view>

namespace ferrowin::platform {

// lstat of the path (a final link not followed); 0, or the errno value.
int pathStatus(std::string_view path, struct stat& status) noexcept;
// A descriptor of the path opened with `flags` (O_NOFOLLOW is the caller's), or -1 with errno set.
int openPath(std::string_view path, int flags) noexcept;

} // namespace ferrowin::platform
