#include "DeletionStatus.hpp"

#include "FileSystem/ItemStrings.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace ferrowin::deletion {

std::string ItemStatus::identity() const {
    return platform::identityString(info);
}

std::string ItemStatus::contents() const {
    return identity() + ":" + std::to_string(info.st_mode & S_IFMT) + ":" +
           std::to_string(birthSeconds) + ":" + std::to_string(birthNanoseconds);
}

int statusAt(int dirfd, const char* name, ItemStatus& status, bool follow) noexcept {
    struct statx record {};
    int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (!*name)
        flags |= AT_EMPTY_PATH;
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &record) != 0)
        return errno;
    struct stat& info = status.info;
    info = {};
    info.st_dev = makedev(record.stx_dev_major, record.stx_dev_minor);
    info.st_ino = record.stx_ino;
    info.st_mode = record.stx_mode;
    info.st_nlink = record.stx_nlink;
    info.st_uid = record.stx_uid;
    info.st_gid = record.stx_gid;
    info.st_rdev = makedev(record.stx_rdev_major, record.stx_rdev_minor);
    info.st_size = off_t(record.stx_size);
    info.st_blksize = blksize_t(record.stx_blksize);
    info.st_blocks = blkcnt_t(record.stx_blocks);
    info.st_atim = {record.stx_atime.tv_sec, long(record.stx_atime.tv_nsec)};
    info.st_mtim = {record.stx_mtime.tv_sec, long(record.stx_mtime.tv_nsec)};
    info.st_ctim = {record.stx_ctime.tv_sec, long(record.stx_ctime.tv_nsec)};
    const bool born = (record.stx_mask & STATX_BTIME) != 0;
    status.birthSeconds = born ? record.stx_btime.tv_sec : 0;
    status.birthNanoseconds = born ? record.stx_btime.tv_nsec : 0;
    status.mount = platform::mountStatusOf(record);
    return 0;
}

bool crossesMount(const ItemStatus& item, const ItemStatus& parent) noexcept {
    return platform::isMountBoundary(item.mount, parent.mount);
}

} // namespace ferrowin::deletion
