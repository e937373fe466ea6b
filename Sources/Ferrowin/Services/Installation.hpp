#pragma once
// Where this copy of Ferrowin runs from: in place, from a build tree, or installed by its
// package or `./dev install` as PREFIX/lib/ferrowin/Ferrowin.app, with its desktop entry in
// PREFIX/share/applications.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ferrowin::Installation {

// True when the bundle of `executable` (".../Ferrowin.app/Contents/MacOS/Ferrowin") is an
// installed one.
bool isInstalledExecutable(const std::filesystem::path& executable);
// The same of the running executable.
bool runsInstalled();

// An installed copy leaves updates to the package manager: the automatic check stays off until
// the user turns it on. A copy run in place checks by default.
bool automaticUpdateChecksByDefault();

// The desktop entry `id` as installed in the desktop's data folders ($XDG_DATA_DIRS, or
// /usr/local/share and /usr/share), not the user's own; nothing when none is.
std::optional<std::filesystem::path> installedDesktopEntry(std::string_view id);

} // namespace ferrowin::Installation
