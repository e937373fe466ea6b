#include "Platform/FileSystem/ExclusiveRename.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ferrowin::platform {
namespace {

bool plainName(const char* name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

// Whether the folder `folder` is the item (device, inode) or lies below it, found by walking
// ".." up to the root; an unreadable step counts as "not below", which only decides the errno.
bool folderWithin(int folder, dev_t device, ino_t inode) {
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; current && depth < 4096; ++depth) {
        struct stat status {};
        if (::fstat(current.get(), &status) != 0)
            return false;
        if (status.st_dev == device && status.st_ino == inode)
            return true;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus {};
        if (!parent || ::fstat(parent.get(), &parentStatus) != 0)
            return false;
        if (parentStatus.st_dev == status.st_dev && parentStatus.st_ino == status.st_ino)
            return false; // the root
        current = std::move(parent);
    }
    return false;
}

// EINVAL from renameat2 is real for a bad name and for a folder moved into its own subtree;
// otherwise it is how Linux refuses flags a volume does not support.
bool realInvalid(int fromFolder, const char* fromName, int toFolder, const char* toName) {
    if (!plainName(fromName) || !plainName(toName))
        return true;
    struct stat source {};
    if (::fstatat(fromFolder, fromName, &source, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return S_ISDIR(source.st_mode) && folderWithin(toFolder, source.st_dev, source.st_ino);
}

} // namespace

int renameExclusive(int fromFolder, const char* fromName, int toFolder, const char* toName,
                    RenameMode mode) noexcept {
    const unsigned flags = mode == RenameMode::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(fromFolder, fromName, toFolder, toName, flags) == 0)
        return 0;
    const int error = errno;
    if (error == ENOSYS || error == ENOTSUP ||
        (error == EINVAL && !realInvalid(fromFolder, fromName, toFolder, toName))) {
        errno = EOPNOTSUPP;
        return -1;
    }
    errno = error;
    return -1;
}

int linkExclusive(int fromFolder, const char* fromName, int toFolder, const char* toName) noexcept {
    if (::linkat(fromFolder, fromName, toFolder, toName, 0) == 0)
        return 0;
    if (errno == ENOTSUP)
        errno = EOPNOTSUPP;
    return -1;
}

} // namespace ferrowin::platform
