#include "FileStatus.hpp"

#include <cerrno>

namespace ferrowin::platform {

int fileStatus(int dirfd, const char* path, bool followLinks, struct statx& status) noexcept {
    const int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    return ::statx(dirfd, path, flags, statusFields, &status) == 0 ? 0 : errno;
}

StatusTime birthTime(const struct statx& status) noexcept {
    if (!(status.stx_mask & STATX_BTIME))
        return {};
    return {status.stx_btime.tv_sec, status.stx_btime.tv_nsec};
}

} // namespace ferrowin::platform
