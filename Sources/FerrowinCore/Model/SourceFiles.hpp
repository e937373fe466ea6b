#pragma once
// Which file stands behind a listing entry: the physical form of a path, and the file a
// symbolic link resolves to. Never fail and never read file contents: what cannot be resolved
// or examined gives nothing.

#include "Model/VersionStrings.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace ferrowin {

// The path with every symbolic link and "." and ".." component resolved (realpath).
std::optional<std::string> physicalPath(const std::string& path);

// For an entry and its own status (links not followed): the entry itself with that status, or
// for a symbolic link its resolved target with the target's status.
std::optional<ResolvedFileSource> resolvedFileSource(const std::string& path,
                                                     const struct statx& entry);
// The same for the entry `name` of the open folder dirfd, which path names: the link is
// followed from that folder, whatever the path names by now.
std::optional<ResolvedFileSource>
resolvedFileSource(int dirfd, const char* name, const std::string& path, const struct statx& entry);

} // namespace ferrowin
