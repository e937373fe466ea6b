/*
 * Walks an extracted tree from the top, widening the modes of folders this process is shut out of,
 * and later puts the recorded modes back. Both passes share the list of recorded folders: open
 * appends paths relative to the root, with the empty string for the root itself, and close joins
 * them to whatever root it is given, so the tree may have moved in between. Identity strings tie
 * each record to its folder.
 */
#include "Transfer/ArtifactFolderModes.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace ferrowin::ArtifactFolderModes {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so it must be called before anything else can overwrite the failed call's value.
ServiceError folderFailure(const std::string& path, const char* step) {
    return ServiceError("Cannot " + std::string(step) +
                        " an extracted folder: " + std::strerror(errno) + " (errno " +
                        std::to_string(errno) + ")\nItem: " + path);
}

// Whether this process may not list, enter or change the folder `name` in `parent`.
bool shutOut(int parent, const char* name) {
    // Judged by the effective ids, as opening a folder is. Failures other than EACCES count as not
    // shut out.
    return ::faccessat(parent, name, R_OK | W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES;
}

struct Subfolder {
    std::string name;
    struct stat status;
};

// The folders directly inside the open folder at `path`.
std::vector<Subfolder> subfoldersOf(int folder, const std::string& path) {
    // closedir also closes the descriptor it was given, so the listing takes a duplicate and the
    // caller's `folder` stays usable.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::dup(folder)), ::closedir);
    if (!listing)
        throw folderFailure(path, "list");
    std::vector<Subfolder> found;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before every call.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw folderFailure(path + "/" + std::string(name), "examine");
        if (S_ISDIR(status.st_mode))
            found.push_back({std::string(name), status});
        errno = 0;
    }
    if (errno != 0)
        throw folderFailure(path, "list");
    return found;
}

void record(std::vector<ArtifactFolderMode>& recorded, std::string path,
            const struct stat& status) {
    recorded.push_back(
        {std::move(path), platform::identityString(status), std::uint16_t(status.st_mode & 07777)});
}

std::size_t depthOf(const std::string& path) {
    return std::size_t(std::count(path.begin(), path.end(), '/'));
}

} // namespace

void open(const std::string& root, std::vector<ArtifactFolderMode>& recorded,
          const std::function<void()>& save) {
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    if (shutOut(AT_FDCWD, root.c_str())) {
        record(recorded, "", status);
        save();
        // Adds owner access and keeps the other bits: 0644 becomes 0744, 0555 becomes 0755.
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
        const auto subfolders = subfoldersOf(folder.get(), path);
        std::vector<const Subfolder*> shut;
        for (const auto& subfolder : subfolders)
            if (shutOut(folder.get(), subfolder.name.c_str()))
                shut.push_back(&subfolder);
        // All shut folders of one level are recorded and saved together before any is changed, so
        // an interruption between two changes leaves no opened folder without its saved mode.
        for (const auto* subfolder : shut)
            record(recorded, relative + "/" + subfolder->name, subfolder->status);
        if (!shut.empty())
            save();
        for (const auto* subfolder : shut)
            if (::fchmodat(folder.get(), subfolder->name.c_str(),
                           (subfolder->status.st_mode & 07777) | S_IRWXU, 0) != 0)
                throw folderFailure(path + "/" + subfolder->name, "open");
        // Queued only after the shut ones were opened, so each can be opened when its turn comes.
        for (const auto& subfolder : subfolders)
            waiting.push_back(relative + "/" + subfolder.name);
    }
}

void close(const std::string& root, const std::vector<ArtifactFolderMode>& recorded) {
    std::vector<const ArtifactFolderMode*> order;
    for (const auto& folder : recorded)
        order.push_back(&folder);
    // Depth is the number of slashes: "/a/b" (2) comes before "/a" (1), and the root "" (0) is
    // last. Closing "/a" first could bar the way to "/a/b".
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        const std::size_t left = depthOf(a->path), right = depthOf(b->path);
        return left != right ? left > right : a->path > b->path;
    });
    for (const auto* folder : order) {
        const std::string path = root + folder->path;
        const platform::UniqueFd fd(::open(path.c_str(), folderFlags));
        if (!fd) {
            // ENOENT means gone, EACCES closed already, ENOTDIR or ELOOP replaced by something
            // that is not a folder.
            if (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP)
                continue;
            throw folderFailure(path, "give its own mode to");
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0)
            throw folderFailure(path, "give its own mode to");
        // Compared on the open descriptor that fchmod then uses, so the folder checked is the
        // folder changed.
        if (platform::identityString(status) != folder->identity)
            continue;
        if (::fchmod(fd.get(), folder->mode) != 0)
            throw folderFailure(path, "give its own mode to");
    }
    // One flush of the volume makes every mode durable before the record that names them goes.
    const std::string parent = root.substr(0, std::max<std::size_t>(root.rfind('/'), 1));
    // The parent is opened because the root may just have lost its read permission. For "/stage"
    // the length is raised to 1, giving "/" instead of an empty path.
    const platform::UniqueFd volume(::open(parent.c_str(), folderFlags));
    if (!volume || ::syncfs(volume.get()) != 0)
        throw folderFailure(root, "synchronize");
}

} // namespace ferrowin::ArtifactFolderModes
