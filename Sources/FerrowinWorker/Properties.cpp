/*
 * Gathers the properties of a selection and sends them as repeated snapshots of one growing
 * details record. The permission entries are read first, so an item that can't be examined fails
 * the request before any event is written. A walk object then shares that record by reference with
 * the main function: the walk adds sizes and warnings, the main function fills in the other
 * fields, and each send writes the whole record as it stands. The last snapshot has scanning
 * switched off and is followed by completion.
 */
#include "FerrowinWorker/Properties.hpp"

#include "Deletion/FileChecksum.hpp"
#include "FerrowinWorker/Applications.hpp"
#include "FerrowinWorker/FileItems.hpp"
#include "FerrowinWorker/FolderWalker.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/FileDrop.hpp"
#include "Model/PathText.hpp"
#include "Model/PermissionNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/AccessControl/AccessControl.hpp"
#include "Platform/Accounts/Accounts.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystemSpace/FileSystemSpace.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/Collation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

namespace ferrowin {
namespace {

constexpr auto progressInterval = std::chrono::milliseconds(400);

// An explicit list takes precedence over the single path, and an empty list is an error, not a
// reason to fall back to that path.
std::vector<std::string> propertiesSelection(const WorkerRequest& request) {
    if (request.paths) {
        if (request.paths->empty())
            throw ServiceError("Select an item to read its properties.");
        // A repeated path would be walked once per entry and so counted twice in the totals.
        if (std::set<std::string>(request.paths->begin(), request.paths->end()).size() !=
            request.paths->size())
            throw ServiceError("Select each item only once to read its properties.");
        return *request.paths;
    }
    return {request.path};
}

// Gives nothing unless the item is a regular file with a known parent identity. The parent is
// examined again here, because its typed identity is needed beside the one passed in.
std::optional<ChecksumInput> checksumInput(const std::string& path, const struct statx& status,
                                           const std::optional<std::string>& parentIdentity) {
    if (!platform::isRegularFile(status) || !parentIdentity)
        return std::nullopt;
    struct statx parent {};
    if (platform::fileStatus(PathText::deletingLastComponent(path), false, parent) != 0)
        return std::nullopt;
    return ChecksumInput{FileChecksum::typedIdentity(status), *parentIdentity,
                         FileChecksum::typedIdentity(parent), FileChecksum::version(status)};
}

// The selected items that do not lie inside another selected folder; only the path and the
// folder and link flags take part.
std::set<std::string> topLevel(const std::vector<PermissionEntry>& entries) {
    std::vector<FileItem> items;
    for (const auto& e : entries)
        items.push_back(
            FileItem::make(e.path, e.directory, e.symlink, false, 0, 0, 0, 0, 0, 0, 0, {}));
    const auto paths = FileSelection::topLevel(items);
    return {paths.begin(), paths.end()};
}

// The destination of a link, relative ones resolved against the link's folder, without "."
// and ".." components. Fails with the system's text.
std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0)
        throw ServiceError(std::strerror(errno));
    // readlink adds no terminating NUL, so its return value alone says where the target ends.
    target.resize(std::size_t(n));
    // For the link /a/b/link with the target ../c, the joined path /a/b/../c normalizes to /a/c.
    if (target.empty() || target.front() != '/')
        target = PathText::appending(PathText::deletingLastComponent(path), target);
    return FileDropTarget::lexicallyNormalized(target).value_or(target);
}

// Adds up the selection's sizes into details it does not own. Both references must outlive it, and
// a field the caller changes between two sends appears in the next event.
class PropertiesWalk {
public:
    PropertiesWalk(PropertiesDetails& details, WorkerOutput& output)
        : details_(details), output_(output) {}

    void send() {
        WorkerEvent event(EventKind::properties);
        event.properties = details_;
        output_.output(event);
    }

    // Adds everything below root, but not root itself. Errors become a warning and the walk goes
    // on; there is one warning field, so a later problem replaces an earlier one.
    void folder(const std::string& root) {
        FolderWalker walker(
            root, FolderWalker::Depth::tree, [&](const std::string& path, int error) {
                details_.warning = path == root ? std::string("Some contents could not be read")
                                                : std::string(PathText::lastComponent(path)) +
                                                      ": " + std::strerror(error);
                return true;
            });
        while (const auto entry = walker.next()) {
            // Through the folder that holds it: a deep tree's paths pass the system's limit.
            struct statx status {};
            // The descriptor belongs to the walker and is valid only until its next call, so the
            // status must be read within this iteration.
            if (const int failed =
                    platform::fileStatus(entry->folderFd, entry->nameText(), false, status)) {
                // ENOENT means that the entry disappeared after it was listed, which is reported
                // as a change during the scan and not as a read error.
                if (failed != ENOENT)
                    details_.warning = std::string(entry->name()) + ": " + std::strerror(failed);
                else
                    changed();
                continue;
            }
            // Goes by the status just read, so an entry that is now a link is not descended into,
            // whatever the walker took it for.
            if (platform::isLink(status))
                walker.skipDescendants();
            // Folders count as items but add no bytes: two files of 100 and 50 bytes beside an
            // empty subfolder give 150 bytes and 3 items.
            details_.include(platform::isFolder(status) ? 0 : std::int64_t(status.stx_size), 1);
            counted();
        }
    }

    void item(const std::string& path) {
        struct statx status {};
        if (platform::fileStatus(path, false, status) != 0)
            return changed();
        details_.include(std::int64_t(status.stx_size), 1);
    }

private:
    void changed() { details_.warning = "Some items changed while calculating size"; }

    // Limits how often totals are sent. The first counted entry sends at once because no time is
    // stored yet; after that, more than 400 ms must have passed. One walk serves the whole
    // selection, so the interval carries over from folder to folder.
    void counted() {
        const auto now = std::chrono::steady_clock::now();
        if (lastProgress_ && now - *lastProgress_ <= progressInterval)
            return;
        lastProgress_ = now;
        send();
    }

    PropertiesDetails& details_;
    WorkerOutput& output_;
    std::optional<std::chrono::steady_clock::time_point> lastProgress_;
};

} // namespace

PermissionEntry permissionEntry(const std::string& path) {
    struct statx status {};
    if (platform::fileStatus(path, false, status) != 0)
        throw ServiceError("This item is unavailable: " +
                           std::string(PathText::lastComponent(path)));
    IdentityNames names;
    PermissionEntry entry;
    entry.path = path;
    entry.identity = PermissionNames::identity(status);
    entry.entryIdentity = FileChecksum::typedIdentity(status);
    entry.parentIdentity = names.parentAccess(path).parentIdentity;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    entry.mode = std::uint16_t(status.stx_mode & 07777);
    entry.owner = names.owner(status.stx_uid);
    entry.group = names.group(status.stx_gid);
    entry.groupID = status.stx_gid;
    entry.directory = platform::isFolder(status);
    entry.symlink = platform::isLink(status);
    const uid_t user = ::geteuid();
    // Only the owner or root may change a file's mode, and a link is excluded even for them.
    entry.editable = !entry.symlink && (user == status.stx_uid || user == 0);
    entry.hasACL = platform::hasExtendedAcl(path);
    entry.checksumInput = checksumInput(path, status, entry.parentIdentity);
    return entry;
}

std::vector<PermissionGroup> currentGroups() {
    // The first call only asks for the number of groups. A failure returns -1, which is raised to
    // 0 so that it never becomes a huge vector size; the second result trims the list to what was
    // really filled in.
    std::vector<gid_t> ids(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    ids.resize(std::size_t(std::max(::getgroups(int(ids.size()), ids.data()), 0)));
    // The system's list may or may not contain the effective group, so it is added here and the
    // set below drops a repeat.
    ids.push_back(::getegid());
    IdentityNames names;
    std::vector<PermissionGroup> groups;
    std::set<gid_t> seen;
    for (const gid_t id : ids)
        if (seen.insert(id).second)
            groups.push_back({id, names.group(id)});
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
    return groups;
}

void readProperties(const WorkerRequest& request, WorkerOutput& output) {
    const auto paths = propertiesSelection(request);
    std::vector<PermissionEntry> entries;
    for (const auto& path : paths)
        entries.push_back(permissionEntry(path));
    // With /a and /a/b both selected, only /a is walked, since its walk already meets /a/b. Both
    // still keep their permission entries.
    const auto walked = topLevel(entries);

    PropertiesDetails details;
    details.entries = entries;
    details.groups = currentGroups();
    details.bytes = 0;
    details.count = 0;
    // Every event before the final one carries totals still being added up, files' included: a
    // window must not take the first event's zero for the size.
    details.scanning = true;
    const bool single = entries.size() == 1;
    // This can throw, and it runs before the first send, so an unreadable link ends the request
    // without a properties event.
    if (single && entries[0].symlink)
        details.linkTarget = linkTarget(entries[0].path);

    PropertiesWalk walk(details, output);
    // Sends the entries and groups before the slower work, so they don't wait for the totals.
    walk.send();
    if (single) {
        if (entries[0].directory) {
            if (const auto space = platform::availableBlocks(entries[0].path))
                details.freeBytes = VolumeSpace::bytes(space->blocks, space->blockSize);
            walk.send();
        }
        if (!entries[0].symlink) {
            details.defaultApplication = defaultApplicationForItem(entries[0].path);
            if (details.defaultApplication)
                details.defaultApplicationName =
                    applicationDisplayName(*details.defaultApplication);
        }
    }
    // Loops over the entries, not the sorted set, so the walk follows the order of the selection.
    for (const auto& entry : entries) {
        if (!walked.count(entry.path))
            continue;
        if (entry.directory)
            walk.folder(entry.path);
        else
            walk.item(entry.path);
    }
    // Must be cleared before the last send, which is what marks the totals as final.
    details.scanning = false;
    walk.send();
    output.output(WorkerEvent(EventKind::complete));
}

} // namespace ferrowin
