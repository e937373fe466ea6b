/*
 * Refuses items and destinations whose change would touch the application's recovery folder, its
 * state database or a mount root. Both public Guard methods call resolve() first, which fills the
 * two cached locations, and then compare each item's resolved location with them as text. An
 * existing destination also goes through validateItem, so replacing an item obeys the same rules
 * as moving or deleting it. The free functions build a Guard whose cache lasts for one call.
 */
#include "Publication/MutationSafety.hpp"

#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/MountPoint.hpp"
#include "Publication/Checkpoint.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ferrowin::MutationSafety {
namespace {

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string(buffer);
}

// The item's resolved parent, "/" and its own last component as given.
std::optional<std::string> itemLocation(const std::string& path) {
    // Only the parent is resolved, because a link is moved or deleted as itself: where "/a"
    // resolves to "/mnt/a", a link "/a/l" is located at "/mnt/a/l", wherever it points. A root
    // parent becomes empty text so that the result is "/etc" and not "//etc".
    const auto parent = resolved(Checkpoint::parentPath(path));
    if (!parent)
        return std::nullopt;
    const std::string name = Checkpoint::lastComponent(path);
    return (*parent == "/" ? std::string() : *parent) + "/" + name;
}

bool isStateFile(const std::string& path, const std::optional<std::string>& state) {
    return state && (path == *state || path == *state + "-wal" || path == *state + "-shm");
}

bool isMountRoot(const std::string& path) {
    platform::MountStatus item, parent;
    if (platform::mountStatus(path, false, item) != 0)
        return false;
    if (platform::mountStatus(Checkpoint::parentPath(path), true, parent) != 0)
        throw ServiceError("The selected item's parent folder is unavailable");
    return platform::isMountBoundary(item, parent);
}

} // namespace

void Guard::validateItem(const std::string& path) const {
    const std::string name = Checkpoint::lastComponent(path);
    if (!ConflictNames::valid(name))
        throw ServiceError("Filesystem roots cannot be changed by file operations");
    struct stat status {};
    // lstat examines a link itself, so a dangling link still counts as an existing item.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw ServiceError(std::string("Cannot validate the selected item: ") +
                           std::strerror(errno));
    }
    // This comes before the return for links, so a link lying in the recovery folder is refused as
    // well.
    const auto location = itemLocation(path);
    if (location && checkpoints_ && contains(*checkpoints_, *location))
        throw ServiceError(
            "Ferrowin's active recovery files cannot be changed while the app is running");
    if (S_ISLNK(status.st_mode))
        return;
    // Not a link and a plain name: the item resolves to its resolved parent and its own name.
    const auto& item = location;
    if (item && isStateFile(*item, state_))
        throw ServiceError(
            "Ferrowin's active state files cannot be moved or deleted while the app is running");
    if (!S_ISDIR(status.st_mode))
        return;
    // The reverse containment: moving "/home/u" would carry "/home/u/app/checkpoints" along with
    // it.
    if (item &&
        ((checkpoints_ && contains(*item, *checkpoints_)) || (state_ && contains(*item, *state_))))
        throw ServiceError("This folder contains Ferrowin's active operation data and cannot be "
                           "moved or deleted while the app is running");
    struct stat parent {};
    if (::stat(Checkpoint::parentPath(path).c_str(), &parent) != 0)
        throw ServiceError("The selected item's parent folder is unavailable");
    // A bind mount within one file system has its parent's device number, so comparing devices is
    // not enough and the mount check follows.
    if (status.st_dev != parent.st_dev || isMountRoot(path))
        throw ServiceError("Mounted volumes cannot be moved or deleted as folders");
}

std::optional<std::string> statePath(const std::string& checkpoints) {
    const char* environment = std::getenv("TARNQUILL_APP_STATE");
    std::string candidate;
    if (environment)
        candidate = environment;
    else {
        const std::string parent = Checkpoint::parentPath(checkpoints);
        candidate = (parent == "/" ? std::string() : parent) + "/state.sqlite";
    }
    if (auto whole = resolved(candidate))
        return whole;
    // A database that does not exist yet keeps its name below the resolved folder, the same form
    // itemLocation gives, so the two still compare equal.
    if (auto folder = resolved(Checkpoint::parentPath(candidate)))
        return (*folder == "/" ? std::string() : *folder) + "/" +
               Checkpoint::lastComponent(candidate);
    return std::nullopt;
}

void Guard::resolve() {
    // Until a location resolves, the checks that depend on it are skipped.
    if (!checkpoints_)
        checkpoints_ = resolved(root_);
    if (!state_)
        state_ = statePath(root_);
}

void Guard::validate(const std::vector<std::string>& paths) {
    resolve();
    for (const auto& path : paths)
        validateItem(path);
}

void Guard::validateDestination(const std::string& destination) {
    resolve();
    // These checks run whether or not the name exists, since a "-wal" or "-shm" file may be absent
    // now and still must not be created by a job.
    if (const auto location = itemLocation(destination)) {
        if (checkpoints_ && contains(*checkpoints_, *location))
            throw ServiceError(
                "Ferrowin's active recovery folder cannot be used as an operation destination");
        if (isStateFile(*location, state_))
            throw ServiceError(
                "Ferrowin's active state files cannot be replaced by file operations");
    }
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0)
        return;
    validateItem(destination);
}

void validate(const std::vector<std::string>& paths, const std::string& checkpoints) {
    Guard(checkpoints).validate(paths);
}

void validateDestination(const std::string& destination, const std::string& checkpoints) {
    Guard(checkpoints).validateDestination(destination);
}

bool contains(std::string_view folder, std::string_view path) noexcept {
    // The arguments change places here: Checkpoint::inside takes the path first.
    return Checkpoint::inside(path, folder);
}

} // namespace ferrowin::MutationSafety
