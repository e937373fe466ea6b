#pragma once
// The two texts of file metadata: the nine-character permission text shown to the user, and the
// short identity that proves an item is still the one that was read.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin::PermissionNames {

// "rwxr-xr-x", with s/S and t/T for the set-id and sticky bits; bits above 07777 are ignored.
std::string symbolic(std::uint16_t mode);
// "<device>:<inode>", without the file type.
std::string identity(const struct stat& status);
std::string identity(const struct statx& status);

} // namespace ferrowin::PermissionNames
