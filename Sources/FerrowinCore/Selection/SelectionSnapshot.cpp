/*
 * Reads a list of absolute paths into minimal items with identities, and refuses the whole list if
 * one of them changes meanwhile. capture() checks the list first, then readItem() reads each item
 * through its opened folder and compares that with readings by path. The folders map is shared by
 * all items of a call, so siblings must have seen the same folder. After the last item, the
 * gathered identities go into a job against which each path is validated before the items are
 * returned.
 */
#include "Selection/SelectionSnapshot.hpp"

#include "Selection/FileSelection.hpp"

#include "Codec/Utf8.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Selection/SelectionSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace ferrowin::SelectionSnapshot {
namespace {

using selectionsupport::lastComponent;

constexpr std::size_t maximumPaths = 10'000;
constexpr std::size_t maximumNameUnits = 255;
constexpr std::size_t progressInterval = 128;

bool validPath(const std::string& path) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos ||
        path.size() > PathText::maximumLocationBytes)
        return false;
    // Trailing slashes are ignored here: "/a/b/" is judged by "b", while "/" has an empty name and
    // is refused.
    const auto name = lastComponent(path);
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && text::utf16Length(name) <= maximumNameUnits;
}

void checkInput(const std::vector<std::string>& paths) {
    // The count is tested before the set is built, so an oversized list is refused without copying
    // its paths. Duplicates are found by exact text, so "/a" and "/a/" count as two paths.
    const bool valid = !paths.empty() && paths.size() <= maximumPaths &&
                       std::set<std::string>(paths.begin(), paths.end()).size() == paths.size() &&
                       std::all_of(paths.begin(), paths.end(), validPath);
    if (!valid)
        throw ServiceError("Choose a valid selection of up to 10,000 named files or folders.");
}

[[noreturn]] void stepFailure(const char* step, int code, const std::string& path) {
    throw ServiceError("File selection failed while " + std::string(step) + ": " +
                       std::strerror(code) + " (errno " + std::to_string(code) +
                       ").\nItem: " + path);
}

[[noreturn]] void changed(const std::string& path) {
    throw ServiceError("A selected file or its containing folder changed while checking it. "
                       "Paste or drag the selection again.\nItem: " +
                       path);
}

// Joins device, inode and type bits in decimal: a folder with inode 42 on device 8 gives
// "8:42:16384", since S_IFDIR is octal 040000.
std::string identityOf(const struct stat& status, unsigned type) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(type);
}

FileItem makeItem(const std::string& path, const struct stat& own, std::string folderIdentity) {
    FileItemFields f;
    f.path = path;
    f.name = std::string(lastComponent(path));
    f.isDirectory = S_ISDIR(own.st_mode);
    f.isSymlink = S_ISLNK(own.st_mode);
    f.hidden = f.name.starts_with('.');
    // Permissions and type are fixed values, not read from the item, and metadataComplete stays
    // false beside them. Only the type flags and identities come from the file system.
    f.permissions = 0644;
    f.parentIdentity = std::move(folderIdentity);
    f.entryIdentity = identityOf(own, own.st_mode & S_IFMT);
    f.metadataComplete = false;
    f.type = "File";
    return FileItem(std::move(f));
}

FileItem readItem(const std::string& path, std::size_t index, IdentityMap& folders,
                  const std::function<void(std::size_t)>& afterRead) {
    const auto folderPath = FileSelection::containingFolder(path);
    const std::string name(lastComponent(path));
    platform::UniqueFd folder(
        ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!folder)
        stepFailure("opening the containing folder", errno, path);
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0)
        stepFailure("checking the opened folder", errno, path);
    if (!S_ISDIR(opened.st_mode))
        stepFailure("checking the opened folder", ENOTDIR, path);
    struct stat own {};
    // The name is looked up in the opened folder, so swapping the folder's path after the open
    // cannot redirect this reading. A link is read as itself, not as its target.
    if (::fstatat(folder.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        stepFailure("reading the selected item", errno, path);
    if (afterRead)
        afterRead(index);
    struct stat byPath {};
    // These two readings mirror the earlier ones: the folder is followed through links, the item
    // is not. Otherwise a selected link would be compared with its target.
    if (::stat(folderPath.c_str(), &byPath) != 0)
        stepFailure("checking the containing path", errno, path);
    struct stat itemByPath {};
    if (::lstat(path.c_str(), &itemByPath) != 0)
        stepFailure("checking the selected path", errno, path);
    // The type can be given as S_IFDIR because anything else was refused above.
    const auto folderIdentity = identityOf(opened, S_IFDIR);
    const auto recorded = folders.find(folderPath);
    // An item replaced between the readings may show inode 50 through the folder and 51 by path,
    // which ends the capture. The last condition catches a folder that was replaced between two of
    // its items, even when each item's own readings agree.
    if (!S_ISDIR(byPath.st_mode) || byPath.st_dev != opened.st_dev ||
        byPath.st_ino != opened.st_ino || itemByPath.st_dev != own.st_dev ||
        itemByPath.st_ino != own.st_ino ||
        (itemByPath.st_mode & S_IFMT) != (own.st_mode & S_IFMT) ||
        (recorded != folders.end() && recorded->second != folderIdentity))
        changed(path);
    // The first item of a folder records its identity; later ones write the same value, as a
    // different one was refused just above.
    folders[folderPath] = folderIdentity;
    return makeItem(path, own, folderIdentity);
}

} // namespace

std::vector<FileItem> capture(const std::vector<std::string>& paths,
                              const std::function<void()>& progress,
                              const std::function<void(std::size_t)>& afterRead) {
    checkInput(paths);
    IdentityMap folders;
    std::vector<FileItem> items;
    items.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i % progressInterval == 0 && progress)
            progress();
        items.push_back(readItem(paths[i], i, folders, afterRead));
    }
    // This job only carries the identities into validateBoundSource() and is dropped on return.
    // Both maps must be filled before the loop below.
    auto job = Job::make(OperationKind::copy, paths, "/");
    job.sourceIdentities = FileSelection::bindings(items, paths);
    job.parentIdentities = std::move(folders);
    for (const auto& path : paths)
        FileSelection::validateBoundSource(path, job);
    return items;
}

} // namespace ferrowin::SelectionSnapshot
