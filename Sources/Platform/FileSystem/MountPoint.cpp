#include "Platform/FileSystem/MountPoint.hpp"

#include "Platform/FileSystem/ItemStrings.hpp"

#include <fcntl.h>

#include <cerrno>

namespace ferrowin::platform {

MountStatus mountStatusOf(const struct statx& record) noexcept {
    MountStatus status;
    status.device = deviceOf(record);
    status.hasMountId = (record.stx_mask & STATX_MNT_ID) != 0;
    status.mountId = status.hasMountId ? record.stx_mnt_id : 0;
    status.knowsMountRoot = (record.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    status.mountRoot = (record.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return status;
}

int mountStatus(int dirfd, const char* path, bool followLinks, MountStatus& status) noexcept {
    struct statx record {};
    const int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &record) != 0)
        return errno;
    status = mountStatusOf(record);
    return 0;
}

bool isMountBoundary(const MountStatus& item, const MountStatus& parent) noexcept {
    if (item.knowsMountRoot && item.mountRoot)
        return true;
    if (item.hasMountId && parent.hasMountId && item.mountId != parent.mountId)
        return true;
    return item.device != parent.device;
}

} // namespace ferrowin::platform
