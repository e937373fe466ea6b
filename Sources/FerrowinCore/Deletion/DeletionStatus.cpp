/*
 * Reads an item's status with one statx call and splits it into the POSIX record, birth time and
 * mount facts that the deletion code compares.
 */
#include "Deletion/DeletionStatus.hpp"

#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <fcntl.h>

#include <cerrno>

namespace ferrowin::deletion {

std::string ItemStatus::identity() const {
    return platform::identityString(info);
}

// Permission bits are masked out, so a chmod leaves the string equal. A folder's type bits 0040000
// appear as decimal 16384.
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
    // Reached only on success, so a failed call leaves the caller's status as it was.
    status.info = platform::statRecord(record);
    const auto born = platform::birthTime(record);
    status.birthSeconds = born.seconds;
    status.birthNanoseconds = born.nanoseconds;
    status.mount = platform::mountStatusOf(record);
    return 0;
}

bool crossesMount(const ItemStatus& item, const ItemStatus& parent) noexcept {
    return platform::isMountBoundary(item.mount, parent.mount);
}

} // namespace ferrowin::deletion
