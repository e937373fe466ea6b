#pragma once
// The files the user used recently, as the freedesktop recently-used.xbel records them (GLib's
// bookmark file, written by every desktop application).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowin::platform {

class RecentItemsUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_DATA_HOME/recently-used.xbel, with XDG_DATA_HOME used only when absolute and defaulting
// to <home>/.local/share.
std::string recentlyUsedFile(const std::string& home,
                             const std::optional<std::string>& xdgDataHome);

// The local files of the list, in its order, visited or modified at or after `since` (seconds
// since 1970). A list that does not exist is empty; one that cannot be read or parsed fails
// with RecentItemsUnreadable.
std::vector<std::string> recentFiles(const std::string& listFile, double since);

} // namespace ferrowin::platform
