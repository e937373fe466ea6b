#pragma once
// Where one mounted volume ends and another begins. Bind mounts share their device number with
// the volume they show, so the mount id and the mount-root attribute of statx decide; the device
// is only a last resort when the kernel reports neither.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin::platform {

struct MountStatus {
    std::uint64_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
    bool mountRoot = false;      // the item is the root of a mount
    bool knowsMountRoot = false; // the volume reports the attribute at all
};

// The mount facts of a statx record taken with STATX_MNT_ID.
MountStatus mountStatusOf(const struct statx& record) noexcept;

// The mount facts of the item at path (relative to dirfd unless absolute); a final link is
// followed only with followLinks. Returns 0 or the errno value.
int mountStatus(int dirfd, const char* path, bool followLinks, MountStatus& status) noexcept;
inline int mountStatus(const std::string& path, bool followLinks, MountStatus& status) noexcept {
    return mountStatus(-100 /* AT_FDCWD */, path.c_str(), followLinks, status);
}

// Whether a folder with status `item`, found inside a folder with status `parent`, is the root
// of another mount than its parent's.
bool isMountBoundary(const MountStatus& item, const MountStatus& parent) noexcept;

// Whether a file system of that device number is mounted where `path` would lie on it, from the
// mount table: false once the volume that held the path is gone (its number may since have gone
// to another volume, mounted elsewhere). True when the table cannot be read.
bool deviceMountedAbove(std::uint64_t device, const std::string& path);

} // namespace ferrowin::platform
