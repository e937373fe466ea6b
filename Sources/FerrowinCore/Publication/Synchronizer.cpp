/*
 * Flushes files and folders in three steps: open decides whether the item is one to flush, flush
 * returns an error number instead of throwing, and finish turns that number into success, a job
 * warning or an exception. Keeping the flush free of exceptions and of changes to the job lets
 * synchronizeTogether run many of them side by side, while opening and judging stay on the calling
 * thread.
 */
#include "Publication/Synchronizer.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Publication/Checkpoint.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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
    // One plain call: the result and errno go back to the caller, without the EINTR retry that
    // flush has.
    return synchronize_(path, fd);
}

// Accepts only when all four conditions hold: a folder, a refusal error, a path outside the state
// folder, and a warning given by the caller. A regular file that refuses is therefore an error
// even when a warning was passed.
bool Synchronizer::acceptRefusal(const std::string& path, bool folder, int error,
                                 const std::optional<std::string>& warning) {
    if (!folder || !platform::flushRefused(error) || Checkpoint::inside(path, stateFolder_) ||
        !warning)
        return false;
    Checkpoint::addWarning(job_, *warning + "\nFolder: " + path);
    return true;
}

void Synchronizer::synchronizeVolume(const std::string& path) {
    // The error arrives as the return value, not through errno, and no kind of failure is
    // tolerated here.
    if (const int error = platform::flushVolume(path.c_str()))
        throw ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "synchronizing the item", error, path));
}

void Synchronizer::synchronize(const std::string& path,
                               const std::optional<std::string>& permissionDeniedWarning) {
    if (auto item = open(path, permissionDeniedWarning))
        finish(*item, flush(*item), permissionDeniedWarning);
}

void Synchronizer::synchronizeTogether(const std::vector<std::string>& paths) {
    // All items are opened before the first flush, so a failed open throws with nothing flushed,
    // and one descriptor per item stays open until the end.
    std::vector<Opened> items;
    for (const auto& path : paths)
        if (auto item = open(path, std::nullopt))
            items.push_back(std::move(*item));
    const std::vector<int> errors = sideFlushes_->together(
        items.size(), [&](std::size_t index) { return flush(items[index]); });
    // Errors are judged in the order of the items after the flushes have run; the first one not
    // tolerated throws, and later errors go unreported.
    for (std::size_t index = 0; index < items.size(); ++index)
        finish(items[index], errors[index], std::nullopt);
}

std::optional<Synchronizer::Opened>
Synchronizer::open(const std::string& path,
                   const std::optional<std::string>& permissionDeniedWarning) {
    // lstat does not follow a symbolic link, so a link is seen as a link and skipped rather than
    // having its target flushed.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "accessing the item", errno, path));
    const bool folder = S_ISDIR(status.st_mode);
    if (!folder && !S_ISREG(status.st_mode))
        return std::nullopt;
    platform::UniqueFd fd(open_(path));
    if (!fd) {
        // Saved at once, because the calls that follow may change errno.
        const int error = errno;
        if (acceptRefusal(path, folder, error, permissionDeniedWarning))
            return std::nullopt;
        throw ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "opening the item for synchronization", error, path));
    }
    return Opened{path, folder, std::move(fd)};
}

int Synchronizer::flush(const Opened& item) const {
    while (synchronize_(item.path, item.fd.get()) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

void Synchronizer::finish(Opened& item, int error,
                          const std::optional<std::string>& permissionDeniedWarning) {
    if (error == 0)
        return;
    if (acceptRefusal(item.path, item.folder, error, permissionDeniedWarning))
        return;
    // Reached also when the caller gave no warning, so an unsupported folder flush passes with the
    // general warning, except inside the state folder.
    if (item.folder && platform::folderFlushUnsupported(error) &&
        !Checkpoint::inside(item.path, stateFolder_)) {
        Checkpoint::addWarning(job_, unsupportedVolumeWarning);
        return;
    }
    item.fd.reset();
    throw ServiceError(
        Checkpoint::systemCallFailure(job_.kind, "synchronizing the item", error, item.path));
}

} // namespace ferrowin
