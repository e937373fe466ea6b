#include "Publication/Synchronizer.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Publication/Checkpoint.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ferrowin {

Synchronizer::Synchronizer(Job& job, std::string stateFolder, OpenOperation open,
                           SynchronizeOperation synchronize)
    : job_(job), stateFolder_(std::move(stateFolder)), open_(std::move(open)),
      synchronize_(std::move(synchronize)) {
    if (!open_)
        open_ = [](const std::string& path) { return platform::openForFlush(path.c_str()); };
    if (!synchronize_)
        synchronize_ = [](const std::string&, int fd) { return platform::flushDescriptor(fd); };
}

int Synchronizer::synchronizeDescriptor(const std::string& path, int fd) const {
    return synchronize_(path, fd);
}

bool Synchronizer::acceptRefusal(const std::string& path, bool folder, int error,
                                 const std::optional<std::string>& warning) {
    if (!folder || !platform::flushRefused(error) || Checkpoint::inside(path, stateFolder_) ||
        !warning)
        return false;
    Checkpoint::addWarning(job_, *warning + "\nFolder: " + path);
    return true;
}

void Synchronizer::synchronizeVolume(const std::string& path) {
    if (const int error = platform::flushVolume(path.c_str()))
        throw ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "synchronizing the item", error, path));
}

void Synchronizer::synchronize(const std::string& path,
                               const std::optional<std::string>& permissionDeniedWarning) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "accessing the item", errno, path));
    const bool folder = S_ISDIR(status.st_mode);
    if (!folder && !S_ISREG(status.st_mode))
        return;
    platform::UniqueFd fd(open_(path));
    if (!fd) {
        const int error = errno;
        if (acceptRefusal(path, folder, error, permissionDeniedWarning))
            return;
        throw ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "opening the item for synchronization", error, path));
    }
    int error = 0;
    while (synchronize_(path, fd.get()) != 0) {
        error = errno;
        if (error != EINTR)
            break;
        error = 0;
    }
    if (error == 0)
        return;
    if (acceptRefusal(path, folder, error, permissionDeniedWarning))
        return;
    if (folder && platform::folderFlushUnsupported(error) &&
        !Checkpoint::inside(path, stateFolder_)) {
        Checkpoint::addWarning(job_, unsupportedVolumeWarning);
        return;
    }
    fd.reset();
    throw ServiceError(
        Checkpoint::systemCallFailure(job_.kind, "synchronizing the item", error, path));
}

} // namespace ferrowin
