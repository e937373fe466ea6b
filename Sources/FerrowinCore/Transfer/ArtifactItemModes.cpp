#include "Transfer/ArtifactItemModes.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace ferrowin::ArtifactItemModes {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A path past the system's limit is refused as a long path, which the run names by the path
// the item would have been published at.
TransferSourceRemoval::LongPath itemFailure(const std::string& path, const char* step,
                                            const char* kind) {
    const std::string message = "Cannot " + std::string(step) + " an extracted " + kind + ": " +
                                std::strerror(errno) + " (errno " + std::to_string(errno) +
                                ")\nItem: " + path;
    return TransferSourceRemoval::LongPath(message, errno == ENAMETOOLONG ? path : std::string());
}

TransferSourceRemoval::LongPath folderFailure(const std::string& path, const char* step) {
    return itemFailure(path, step, "folder");
}

// Whether this process may not list, enter or change the folder `name` in `parent`.
bool folderShut(int parent, const char* name) {
    return ::faccessat(parent, name, R_OK | W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// Whether this process may not read the file `name` in `parent`.
bool fileShut(int parent, const char* name) {
    return ::faccessat(parent, name, R_OK, AT_EACCESS) != 0 && errno == EACCES;
}

struct Child {
    std::string name;
    struct stat status;
};

struct Children {
    std::vector<Child> folders;
    std::vector<Child> files; // regular files only: nothing else is read for the proof
};

// The folders and regular files directly inside the open folder at `path`.
Children childrenOf(int folder, const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::dup(folder)), ::closedir);
    if (!listing)
        throw folderFailure(path, "list");
    Children found;
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw itemFailure(path + "/" + std::string(name), "examine", "item");
        if (S_ISDIR(status.st_mode))
            found.folders.push_back({std::string(name), status});
        else if (S_ISREG(status.st_mode))
            found.files.push_back({std::string(name), status});
        errno = 0;
    }
    if (errno != 0)
        throw folderFailure(path, "list");
    return found;
}

void record(std::vector<ArtifactItemMode>& recorded, std::string path, const struct stat& status) {
    recorded.push_back(
        {std::move(path), platform::identityString(status), std::uint16_t(status.st_mode & 07777)});
}

std::size_t depthOf(const std::string& path) {
    return std::size_t(std::count(path.begin(), path.end(), '/'));
}

// The recorded file at `path` takes its mode again, when it is still that file.
void closeFile(const std::string& path, const ArtifactItemMode& file) {
    // Held by its identity alone: a file already closed again may not be opened otherwise.
    const platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == EACCES || errno == ENOTDIR)
            return;
        throw itemFailure(path, "give its own mode to", "file");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw itemFailure(path, "give its own mode to", "file");
    if (!S_ISREG(status.st_mode) || platform::identityString(status) != file.identity)
        return;
    // Such a descriptor takes no fchmod; its link in /proc names the very inode it holds.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(self.c_str(), file.mode) != 0)
        throw itemFailure(path, "give its own mode to", "file");
}

// The recorded folder at `path` takes its mode again, when it is still that folder.
void closeFolder(const std::string& path, const ArtifactItemMode& folder) {
    const platform::UniqueFd fd(::open(path.c_str(), folderFlags));
    if (!fd) {
        if (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP)
            return;
        throw folderFailure(path, "give its own mode to");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw folderFailure(path, "give its own mode to");
    if (platform::identityString(status) != folder.identity)
        return;
    if (::fchmod(fd.get(), folder.mode) != 0)
        throw folderFailure(path, "give its own mode to");
}

} // namespace

void open(const std::string& root, std::vector<ArtifactItemMode>& folders,
          std::vector<ArtifactItemMode>& files, const std::function<void()>& save) {
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    if (folderShut(AT_FDCWD, root.c_str())) {
        record(folders, "", status);
        save();
        if (::chmod(root.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0)
            throw folderFailure(root, "open");
    }
    // The staging folder is the job's own, so paths below it name what the extractor made.
    std::vector<std::string> waiting{""};
    while (!waiting.empty()) {
        const std::string relative = std::move(waiting.back());
        waiting.pop_back();
        const std::string path = root + relative;
        const platform::UniqueFd folder(::open(path.c_str(), folderFlags));
        if (!folder)
            throw folderFailure(path, "open");
        const auto children = childrenOf(folder.get(), path);
        std::vector<const Child*> shutFolders;
        std::vector<const Child*> shutFiles;
        for (const auto& child : children.folders)
            if (folderShut(folder.get(), child.name.c_str()))
                shutFolders.push_back(&child);
        for (const auto& child : children.files)
            if (fileShut(folder.get(), child.name.c_str()))
                shutFiles.push_back(&child);
        for (const auto* child : shutFolders)
            record(folders, relative + "/" + child->name, child->status);
        for (const auto* child : shutFiles)
            record(files, relative + "/" + child->name, child->status);
        if (!shutFolders.empty() || !shutFiles.empty())
            save();
        for (const auto* child : shutFolders)
            if (::fchmodat(folder.get(), child->name.c_str(),
                           (child->status.st_mode & 07777) | S_IRWXU, 0) != 0)
                throw folderFailure(path + "/" + child->name, "open");
        // A second name of such a file, met in a later folder, finds it open and is not recorded.
        for (const auto* child : shutFiles)
            if (::fchmodat(folder.get(), child->name.c_str(),
                           (child->status.st_mode & 07777) | S_IRUSR, 0) != 0)
                throw itemFailure(path + "/" + child->name, "open", "file");
        for (const auto& child : children.folders)
            waiting.push_back(relative + "/" + child.name);
    }
}

void close(const std::string& root, const std::vector<ArtifactItemMode>& folders,
           const std::vector<ArtifactItemMode>& files) {
    // Every file before any folder: a closed folder may keep the worker from the files inside.
    for (const auto& file : files)
        closeFile(root + file.path, file);
    std::vector<const ArtifactItemMode*> order;
    for (const auto& folder : folders)
        order.push_back(&folder);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        const std::size_t left = depthOf(a->path), right = depthOf(b->path);
        return left != right ? left > right : a->path > b->path;
    });
    for (const auto* folder : order)
        closeFolder(root + folder->path, *folder);
    // One flush of the volume makes every mode durable before the record that names them goes.
    const std::string parent = root.substr(0, std::max<std::size_t>(root.rfind('/'), 1));
    const platform::UniqueFd volume(::open(parent.c_str(), folderFlags));
    if (!volume || ::syncfs(volume.get()) != 0)
        throw folderFailure(root, "synchronize");
}

} // namespace ferrowin::ArtifactItemModes
