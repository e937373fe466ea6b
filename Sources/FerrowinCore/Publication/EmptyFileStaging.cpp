/*
 * Makes one empty file through a descriptor of its parent folder, so that a folder put in place of
 * another under the same path is noticed. The order matters: pin the folder, compare it, create
 * the file relative to it, compare both again, then flush the file before the folder that names
 * it.
 */
#include "Publication/EmptyFileStaging.hpp"

#include "Model/Identity.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Publication/Checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ferrowin::EmptyFileStaging {
namespace {

[[noreturn]] void notStaged() {
    throw ServiceError(
        L("The empty file could not be staged safely. Existing items have been kept."));
}

[[noreturn]] void folderChanged() {
    throw ServiceError(L("The destination folder changed. Choose it again."));
}

// Returns 0 or the errno of the failure; an interrupted call is simply repeated, so EINTR never
// reaches the caller.
int synchronizeRetrying(const Synchronize& synchronize, const std::string& path, int fd) {
    while (synchronize(path, fd) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// An inode number is unique only within its device, so both must match.
bool sameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool create(const std::string& path, const std::optional<std::string>& parentIdentity,
            const Synchronize& synchronize) {
    const std::string parent = Checkpoint::parentPath(path);
    const std::string name = Checkpoint::lastComponent(path);
    platform::UniqueFd folder(
        ::open(parent.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        notStaged();
    struct stat pinned {
    }, byPath{};
    if (::fstat(folder.get(), &pinned) != 0 || ::stat(parent.c_str(), &byPath) != 0 ||
        !sameItem(pinned, byPath) ||
        (parentIdentity && folderIdentityString(pinned.st_dev, pinned.st_ino) != *parentIdentity))
        folderChanged();
    platform::UniqueFd file(::openat(folder.get(), name.c_str(),
                                     O_WRONLY | O_NOFOLLOW | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file)
        notStaged();
    struct stat created {
    }, named{}, again{};
    // The name is looked up without following links and the parent path is resolved afresh, so a
    // swap made during the create is caught here.
    if (::fstat(file.get(), &created) != 0 || !S_ISREG(created.st_mode) || created.st_size != 0 ||
        ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameItem(created, named) || ::stat(parent.c_str(), &again) != 0 ||
        !sameItem(again, pinned))
        notStaged();
    if (synchronizeRetrying(synchronize, path, file.get()) != 0)
        notStaged();
    const int folderError = synchronizeRetrying(synchronize, parent, folder.get());
    if (folderError == 0)
        return true;
    // Only an unsupported folder flush is reported as false; other flush errors throw.
    if (platform::folderFlushUnsupported(folderError))
        return false;
    notStaged();
}

} // namespace ferrowin::EmptyFileStaging
