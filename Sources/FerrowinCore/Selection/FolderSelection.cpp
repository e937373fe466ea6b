/*
 * Turns a folder path into a path and identity pair, refusing when the path stops naming the same
 * folder during the call. read() takes three readings, by path, through an open descriptor and by
 * path again, and builds the result only when all of them agree. The constructor checks location
 * and identity again, so a pair put together elsewhere passes the same tests as one from read().
 */
#include "Selection/FolderSelection.hpp"

#include "Selection/FileSelection.hpp"

#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

bool validLocation(const std::string& path) {
    // A NUL would cut the path short in the c_str() calls, so the system would check another path
    // than the one stored.
    return path.starts_with('/') && path.find('\0') == std::string::npos &&
           path.size() <= PathText::maximumLocationBytes;
}

[[noreturn]] void stepFailure(const char* step, int code, const std::string& path) {
    throw ServiceError("Folder selection failed while " + std::string(step) + ": " +
                       std::strerror(code) + " (errno " + std::to_string(code) +
                       ").\nFolder: " + path);
}

bool sameNode(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both values must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FolderSelection::FolderSelection(std::string path, std::string identity) {
    if (!validLocation(path))
        throw ServiceError("Choose a valid folder location.");
    identity_ = FileSelection::destinationBinding(identity);
    path_ = std::move(path);
}

FolderSelection FolderSelection::read(const std::string& path,
                                      const std::function<void()>& afterOpen) {
    if (!validLocation(path))
        throw ServiceError("Choose a valid folder location.");
    struct stat first {};
    // stat() follows a final link, so a link to a folder is accepted and the identity is that of
    // its target.
    if (::stat(path.c_str(), &first) != 0)
        stepFailure("checking the folder", errno, path);
    if (!S_ISDIR(first.st_mode))
        throw ServiceError("Choose a folder for this operation.\nItem: " + path);
    // O_PATH is the Linux form of opening for searching only.
    platform::UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        stepFailure("opening the folder", errno, path);
    // The open descriptor keeps the folder's inode from being freed and its number reused before
    // the second reading.
    if (afterOpen)
        afterOpen();
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0)
        stepFailure("checking the opened folder", errno, path);
    struct stat second {};
    if (::stat(path.c_str(), &second) != 0)
        stepFailure("checking the selected path", errno, path);
    // If the path is replaced after the open, first and opened may both be inode 100 while second
    // is 200, and the selection is refused.
    if (!S_ISDIR(opened.st_mode) || !S_ISDIR(second.st_mode) || !sameNode(first, opened) ||
        !sameNode(second, opened))
        throw ServiceError(
            "The folder changed while it was being selected. Choose it again.\nFolder: " + path);
    return FolderSelection(path, platform::folderIdentityString(opened.st_dev, opened.st_ino));
}

} // namespace ferrowin
