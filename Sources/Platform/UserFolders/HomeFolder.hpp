#pragma once
// The user's home folder, the same in the application and every helper: $HOME when it is set
// to an absolute path, else the password entry of the real user.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

std::string homeFolder();
// The folder an XDG base-directory variable ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"…) names: its
// value when it is an absolute path; a relative one is ignored, as the base directories have it.
// Every process reads the variables here alone.
std::optional<std::string> xdgFolder(const char* variable);
// The folders an XDG list variable ("XDG_DATA_DIRS"…) names, in order, its relative entries
// ignored; `fallback`'s when the variable is unset or empty.
std::vector<std::string> xdgFolders(const char* variable, std::string_view fallback);

} // namespace ferrowin::platform
