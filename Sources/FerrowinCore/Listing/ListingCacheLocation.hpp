#pragma once
// Where the private listing cache lives: "FerrowinBrowsingCache-v1" inside the application's
// cache folder, $XDG_CACHE_HOME/Tarnquill (~/.cache/Tarnquill when unset), a 0700 folder of the
// user that the application creates and checks itself, beside a CACHEDIR.TAG so that backup
// tools skip it. Nothing else can be a cache parent: a caller's override must name this folder.

#include <optional>
#include <string>

namespace ferrowin::ListingCacheLocation {

inline constexpr const char* folderName = "FerrowinBrowsingCache-v1";
inline constexpr const char* unavailableMessage =
    "Protected browsing storage is unavailable. Make the Ferrowin cache folder private to your "
    "user.";

// The protected parent, prepared once per process (a failure is remembered too). With an
// override, the same folder after resolving both, or the error.
std::string parent(const std::optional<std::string>& override = std::nullopt);

// Creates and checks the protected parent inside the container; returns its path.
std::string prepareDirectory(const std::string& container);

// $XDG_CACHE_HOME/Tarnquill, created 0700 when missing.
std::string container();

} // namespace ferrowin::ListingCacheLocation
