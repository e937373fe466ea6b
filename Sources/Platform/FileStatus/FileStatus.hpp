#pragma once
// File status through statx: the fields every listing needs, and the birth time, which the
// plain stat family does not carry.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin::platform {

// What every caller asks of statx.
inline constexpr unsigned statusFields = STATX_BASIC_STATS | STATX_BTIME;

// The status of path, relative to dirfd unless it is absolute (AT_FDCWD for the current folder).
// A final symbolic link is followed only with followLinks. Returns 0, or the errno value.
int fileStatus(int dirfd, const char* path, bool followLinks, struct statx& status) noexcept;
inline int fileStatus(const std::string& path, bool followLinks, struct statx& status) noexcept {
    return fileStatus(AT_FDCWD, path.c_str(), followLinks, status);
}

// The status of path relative to dirfd (flags as for fstatat: AT_SYMLINK_NOFOLLOW,
// AT_EMPTY_PATH) as the volume holds it now. A kernel that caches a volume's attributes (FUSE,
// network volumes) asks the volume again, so that a change time it set itself after a link or an
// unlink, which the volume's own differs from, never stands in for a proof's reading; local
// volumes answer as stat does. Every later cached answer then agrees. Returns 0, or the errno.
int volumeStatus(int dirfd, const char* path, int flags, struct stat& status) noexcept;
inline int volumeStatus(const std::string& path, struct stat& status) noexcept {
    return volumeStatus(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, status);
}

// The stat record of a statx answer, field for field as stat itself would fill it.
struct stat statRecord(const struct statx& status) noexcept;

// Birth time in whole seconds since 1970 and its nanoseconds; both 0 when the volume records
// none.
struct StatusTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
StatusTime birthTime(const struct statx& status) noexcept;

inline bool isFolder(const struct statx& status) noexcept {
    return S_ISDIR(status.stx_mode);
}
inline bool isLink(const struct statx& status) noexcept {
    return S_ISLNK(status.stx_mode);
}
inline bool isRegularFile(const struct statx& status) noexcept {
    return S_ISREG(status.stx_mode);
}

} // namespace ferrowin::platform
