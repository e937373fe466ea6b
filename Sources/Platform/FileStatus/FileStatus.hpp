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
