#pragma once
// The status a permanent deletion reads of each item: the POSIX record, the birth time that
// tells a re-created item from the one recorded, and the mount facts that keep every walk out of
// other mounts (bind mounts included, which share their device).

#include "Platform/FileSystem/MountPoint.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin::deletion {

struct ItemStatus {
    struct stat info {};
    std::int64_t birthSeconds = 0;
    std::int64_t birthNanoseconds = 0;
    platform::MountStatus mount;

    bool folder() const noexcept { return S_ISDIR(info.st_mode); }
    // "<device>:<inode>"
    std::string identity() const;
    // "<device>:<inode>:<type bits>:<birth seconds>:<birth nanoseconds>"
    std::string contents() const;
};

// The status of name in dirfd (or of dirfd itself when name is empty), a final link not
// followed unless `follow`. 0 or the errno value.
int statusAt(int dirfd, const char* name, ItemStatus& status, bool follow = false) noexcept;
inline int statusOf(int fd, ItemStatus& status) noexcept {
    return statusAt(fd, "", status);
}

// Whether a folder found in a folder is the root of another mount.
bool crossesMount(const ItemStatus& item, const ItemStatus& parent) noexcept;

} // namespace ferrowin::deletion
