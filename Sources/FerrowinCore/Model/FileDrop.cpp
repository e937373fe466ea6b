/*
 * Decides whether dragged items may land on a folder, and whether by copy or move. One path works
 * on text and on what the drag entries claim: accepts normalizes the paths, and
 * preferredDropDecision weighs devices and delete rights. The other, evaluate, examines the
 * destination, then each source and its parent folder, builds fresh entries from what it finds and
 * passes them to the same preferredDropDecision. It examines the destination again at the end, so
 * that its answer and the returned identity belong to one folder.
 */
#include "Model/FileDrop.hpp"

#include "Model/Identity.hpp"
#include "Model/PathText.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace ferrowin {
namespace {

using PathText::absoluteWithoutNul;

constexpr std::size_t maximumDraggedItems = 10000;
constexpr std::size_t maximumParents = 512;
// Immutable and append-only entries cannot be removed, nor can entries of such folders.
constexpr std::uint64_t protectedAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

// Returns 0 or the errno of the failed call. With flags 0 links are followed; AT_SYMLINK_NOFOLLOW
// examines the link itself.
int statusOf(const std::string& path, int flags, struct statx& status) {
    return statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS, &status) == 0 ? 0 : errno;
}

// Changing the entries of a folder takes both write and search permission. AT_EACCESS asks for the
// effective user, the one the kernel checks when an entry is really removed.
bool writableAndSearchable(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A path that cannot be resolved comes back unchanged, so the comparisons in evaluate then work on
// the text as given.
std::string resolvedLinks(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// An inode number is unique only within its device, so both must match.
bool sameItem(const struct statx& a, const struct statx& b) {
    return deviceOf(a) == deviceOf(b) && a.stx_ino == b.stx_ino;
}

} // namespace

FileDragRecord::FileDragRecord(const FileItem& item)
    : path(PathText::withoutTrailingSlashes(item->path)), entryIdentity(item->entryIdentity),
      parentIdentity(item->parentIdentity), device(item->filesystemDevice),
      canDelete(item->canDelete), isDirectory(item->isDirectory && !item->isSymlink) {}

FileDragEntry FileDragRecord::entry() const {
    return {path, device, canDelete, isDirectory};
}

FileDropDecision preferredDropDecision(std::optional<std::int64_t> destinationDevice,
                                       const std::vector<FileDragEntry>& entries) {
    if (!destinationDevice || entries.empty() || entries.size() > maximumDraggedItems)
        return FileDropDecision::copy;
    // One item that fails makes the whole drop a copy. An unknown device differs from the
    // destination's known one, and an unknown right to delete counts as no right, so missing
    // knowledge leads to copy as well.
    for (const auto& entry : entries)
        if (entry.device != destinationDevice || !entry.canDelete.value_or(false))
            return FileDropDecision::copy;
    return FileDropDecision::move;
}

namespace FileDropTarget {

// Works on the text without resolving links: "/a/./b//../c" becomes "/a/c", and ".." at the root
// stays there, so "/.." becomes "/".
std::optional<std::string> lexicallyNormalized(std::string_view path) {
    if (!absoluteWithoutNul(path))
        return std::nullopt;
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!piece.empty() && piece != ".")
            kept.push_back(piece);
        start = end + 1;
    }
    std::string normal;
    for (const auto piece : kept) {
        normal += '/';
        normal += piece;
    }
    return normal.empty() ? "/" : normal;
}

bool accepts(std::string_view destination, const std::vector<FileDragEntry>& entries) {
    const auto target = lexicallyNormalized(destination);
    if (!target || entries.empty() || entries.size() > maximumDraggedItems)
        return false;
    for (const auto& entry : entries) {
        const auto item = lexicallyNormalized(entry.path);
        // An item dropped on its own path is refused, whether or not it is a folder.
        if (!item || *item == *target)
            return false;
        // The added slash limits the match to whole components: "/a" holds "/a/b" but not "/ab".
        // The root already ends in a slash; adding another would give "//", which no normalized
        // path starts with.
        if (entry.isDirectory.value_or(false) &&
            target->starts_with(*item == "/" ? std::string("/") : *item + '/'))
            return false;
    }
    return true;
}

} // namespace FileDropTarget

FileDeletionAccess::FileDeletionAccess(const std::string& folder) {
    struct statx status {};
    // The defaults stay in place for a folder that cannot be examined; writable is then false and
    // allows refuses every entry.
    if (statusOf(folder, 0, status) != 0)
        return;
    if (S_ISDIR(status.stx_mode))
        parentIdentity = folderIdentityString(deviceOf(status), status.stx_ino);
    device = deviceNumber(deviceOf(status));
    owner = status.stx_uid;
    sticky = (status.stx_mode & S_ISVTX) != 0;
    writable = writableAndSearchable(folder) && !(status.stx_attributes & protectedAttributes);
}

bool FileDeletionAccess::allows(const struct statx& entry) const {
    if (!writable)
        return false;
    // Asked only in a sticky folder: a listing asks this of every entry.
    if (sticky) {
        // In a sticky folder an entry can be removed by root, by the folder's owner or by the
        // entry's own owner; write permission on the folder is not enough.
        const auto user = geteuid();
        if (user != 0 && user != owner && user != entry.stx_uid)
            return false;
    }
    if (entry.stx_attributes & protectedAttributes)
        return false;
    // A folder that is the root of a mount cannot be removed; bind mounts share the device
    // number, so the mount-root attribute decides as well.
    if (S_ISDIR(entry.stx_mode))
        return deviceNumber(deviceOf(entry)) == device &&
               !(entry.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

namespace FileDropFilesystem {

Evaluation evaluate(const std::vector<std::string>& sources, const std::string& destination) {
    return evaluate(sources, destination, [](const std::string& path, struct statx& status) {
        return statusOf(path, 0, status);
    });
}

// An empty result means reject without a folder identity: the destination is unusable or was
// replaced meanwhile. A reject caused by a source still carries the identity. The inspect function
// is called for the destination up to twice, before and after the sources are examined.
Evaluation evaluate(const std::vector<std::string>& sources, const std::string& destination,
                    const Inspect& inspect) {
    if (!absoluteWithoutNul(destination) || sources.empty())
        return {};
    struct statx target {};
    if (inspect(destination, target) != 0 || !S_ISDIR(target.stx_mode) ||
        !writableAndSearchable(destination))
        return {};

    FileDropDecision decision = FileDropDecision::copy;
    // A larger drop is answered with copy without examining its sources.
    if (sources.size() <= maximumDraggedItems) {
        std::optional<FileDropDecision> settled;
        std::optional<std::string> resolvedDestination;
        std::map<std::string, FileDeletionAccess> parents;
        std::vector<FileDragEntry> entries;
        for (const auto& source : sources) {
            if (!absoluteWithoutNul(source)) {
                settled = FileDropDecision::reject;
                break;
            }
            struct statx status {};
            // The entry itself is examined, not what it links to, since a move would remove the
            // entry. One that cannot be examined settles the drop as copy and ends the loop.
            if (statusOf(source, AT_SYMLINK_NOFOLLOW, status) != 0) {
                settled = FileDropDecision::copy;
                break;
            }
            if (sameItem(status, target)) {
                settled = FileDropDecision::reject;
                break;
            }
            // A folder must not go into itself or below itself. Links are resolved on both sides
            // because two different texts can lead to the same place; the destination is resolved
            // once, at the first folder among the sources.
            if (S_ISDIR(status.stx_mode)) {
                if (!resolvedDestination)
                    resolvedDestination = resolvedLinks(destination);
                const auto resolvedSource = resolvedLinks(source);
                if (*resolvedDestination == resolvedSource || resolvedSource == "/" ||
                    resolvedDestination->starts_with(resolvedSource + '/')) {
                    settled = FileDropDecision::reject;
                    break;
                }
            }
            // Items dragged together often share a parent, so what is known of each parent is kept
            // and reused. Once 512 are kept, further parents are examined anew for each item,
            // which bounds the memory but leaves the answer the same.
            const auto parentPath = PathText::deletingLastComponent(source);
            auto parent = parents.find(parentPath);
            bool canDelete;
            if (parent != parents.end())
                canDelete = parent->second.allows(status);
            else {
                FileDeletionAccess access(parentPath);
                canDelete = access.allows(status);
                if (parents.size() < maximumParents)
                    parents.emplace(parentPath, std::move(access));
            }
            // The folder flag stays empty: preferredDropDecision does not read it, and containment
            // was settled above.
            entries.push_back({source, deviceNumber(deviceOf(status)), canDelete, std::nullopt});
        }
        decision =
            settled ? *settled : preferredDropDecision(deviceNumber(deviceOf(target)), entries);
    }

    // The destination may have been replaced while the sources were examined. The result is given
    // out only if the path still leads to the same device and inode.
    struct statx again {};
    if (inspect(destination, again) != 0 || !S_ISDIR(again.stx_mode) || !sameItem(again, target))
        return {};
    return {decision, folderIdentityString(deviceOf(target), target.stx_ino)};
}

FileDropDecision preferred(const std::vector<std::string>& sources,
                           const std::string& destination) {
    return evaluate(sources, destination).decision;
}

} // namespace FileDropFilesystem

} // namespace ferrowin
