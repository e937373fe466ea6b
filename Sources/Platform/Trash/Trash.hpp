#pragma once
// The user's Trash as the freedesktop Trash specification places it: the home Trash is
// $XDG_DATA_HOME/Trash, with XDG_DATA_HOME defaulting to <home>/.local/share. Trashed items
// live in its "files" folder, their records (.trashinfo) in "info".

#include <optional>
#include <string>

namespace ferrowin::platform {

// The home Trash of the given home folder. xdgDataHome is the XDG_DATA_HOME value, used only
// when it is an absolute path (relative values are ignored, as for every XDG variable).
std::string homeTrash(const std::string& home, const std::optional<std::string>& xdgDataHome);

// The folder that holds the trashed items of a Trash.
std::string trashFiles(const std::string& trash);

} // namespace ferrowin::platform
