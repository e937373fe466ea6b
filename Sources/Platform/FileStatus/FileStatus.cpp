/*
 * Wraps statx behind calls that return 0 or the errno value, and converts its answers to the plain
 * stat record and to a birth time.
 */
#include "Platform/FileStatus/FileStatus.hpp"

#include <sys/sysmacros.h>

#include <cerrno>

namespace ferrowin::platform {

int fileStatus(int dirfd, const char* path, bool followLinks, struct statx& status) noexcept {
    // The flag set for a link not followed makes the answer describe the link itself.
    const int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    return ::statx(dirfd, path, flags, statusFields, &status) == 0 ? 0 : errno;
}

namespace {

struct timespec timeOf(const struct statx_timestamp& time) noexcept {
    return {time.tv_sec, long(time.tv_nsec)};
}

} // namespace

int volumeStatus(int dirfd, const char* path, int flags, struct stat& status) noexcept {
    // Filled locally and converted only on success, so the caller's record stays untouched when
    // the call fails.
    struct statx answer {};
    if (::statx(dirfd, path, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &answer) != 0)
        return errno;
    status = statRecord(answer);
    return 0;
}

struct stat statRecord(const struct statx& x) noexcept {
    struct stat status {};
    // statx reports device numbers as separate major and minor parts, while stat holds them
    // joined.
    status.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    status.st_ino = x.stx_ino;
    status.st_mode = x.stx_mode;
    status.st_nlink = x.stx_nlink;
    status.st_uid = x.stx_uid;
    status.st_gid = x.stx_gid;
    status.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    status.st_size = off_t(x.stx_size);
    status.st_blksize = blksize_t(x.stx_blksize);
    status.st_blocks = blkcnt_t(x.stx_blocks);
    status.st_atim = timeOf(x.stx_atime);
    status.st_mtim = timeOf(x.stx_mtime);
    status.st_ctim = timeOf(x.stx_ctime);
    return status;
}

StatusTime birthTime(const struct statx& status) noexcept {
    // A volume may leave the birth time out even though it was asked for; only the mask tells.
    if (!(status.stx_mask & STATX_BTIME))
        return {};
    return {status.stx_btime.tv_sec, status.stx_btime.tv_nsec};
}

} // namespace ferrowin::platform
