// Encoding and decoding of one "batch" event of 256 detailed file items made from real entries
// of a system folder, each as a ratio to simdjson's own parse of the same bytes.

#include "WireRoundTrip.hpp"

#include "Model/FileItem.hpp"
#include "Model/Identity.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <simdjson.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ferrowin;

std::string nameOf(const char* name) {
    // A std::string must not be built from a null pointer, so null becomes the empty name.
    return name ? name : "";
}

// A detailed item as a listing sends it once its details have arrived.
FileItem itemFor(const std::string& folder, const std::string& name, const struct statx& parent) {
    const std::string path = folder + "/" + name;
    struct statx s {};
    // Links are not followed, so a link is described as itself and S_ISLNK can hold. The buffer
    // starts zeroed: if the call fails, the item is still made, from zeros.
    statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &s);
    const bool directory = S_ISDIR(s.stx_mode), link = S_ISLNK(s.stx_mode);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: mode 0100755
    // is passed as 0755.
    auto item = FileItem::make(path, directory, link, false, std::int64_t(s.stx_size),
                               double(s.stx_mtime.tv_sec), double(s.stx_btime.tv_sec),
                               double(s.stx_atime.tv_sec), s.stx_uid, s.stx_gid,
                               static_cast<std::uint16_t>(s.stx_mode & 07777),
                               directory ? "Folder" : "Executable program");
    auto& f = item.edit();
    const auto device = deviceOf(s);
    f.isPackage = false;
    if (const auto* user = getpwuid(s.stx_uid))
        f.ownerName = nameOf(user->pw_name);
    // An id without an entry leaves the name as make() set it. The returned record may be
    // overwritten by the next lookup, so the name is copied at once.
    if (const auto* group = getgrgid(s.stx_gid))
        f.groupName = nameOf(group->gr_name);
    f.filesystemDevice = deviceNumber(device);
    if (directory) {
        f.folderDevice = deviceNumber(device);
        f.folderIdentity = folderIdentityString(device, s.stx_ino);
    }
    f.parentIdentity = folderIdentityString(deviceOf(parent), parent.stx_ino);
    f.canDelete = false;
    f.thumbnailLocation = ThumbnailLocation::local;
    f.thumbnailEligible = false;
    f.metadataComplete = true;
    // Joined by colons with the mode in decimal, type bits included: mode 0100755, uid 0, gid 0
    // and size 51200 give "<identity>:33261:0:0:0:51200:" and then the two times, each as seconds
    // and nanoseconds.
    f.metadataVersion =
        identityString(device, s.stx_ino) + ":" + std::to_string(s.stx_mode) + ":" +
        std::to_string(s.stx_uid) + ":" + std::to_string(s.stx_gid) +
        ":0:" + std::to_string(s.stx_size) + ":" + std::to_string(s.stx_mtime.tv_sec) + ":" +
        std::to_string(s.stx_mtime.tv_nsec) + ":" + std::to_string(s.stx_ctime.tv_sec) + ":" +
        std::to_string(s.stx_ctime.tv_nsec);
    f.entryIdentity = entryIdentityString(device, s.stx_ino, s.stx_mode);
    f.typeIsResolved = true;
    if (!directory && !link)
        f.typeIdentifier = "application/x-executable";
    return item;
}

WorkerEvent sampleBatch(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that can't be opened leaves the list empty, and the batch then has no items.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const auto* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // Sorted before the cut, because readdir gives no fixed order; an unchanged folder thus yields
    // the same items in each run.
    std::sort(names.begin(), names.end());
    // The minimum keeps resize from padding a short list with empty names: 90 names stay 90, 1500
    // become 256.
    names.resize(std::min<std::size_t>(names.size(), 256));
    struct statx parent {};
    statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS, &parent);
    std::vector<FileItem> items;
    for (const auto& name : names)
        items.push_back(itemFor(folder, name, parent));
    return WorkerEvent(EventKind::batch, std::move(items));
}

} // namespace

int main() {
    // Built before the measuring call, so reading the folder and looking up owners stay outside
    // it.
    const WorkerEvent batch = sampleBatch("/usr/bin");
    ferrowin::bench::wireRoundTrip("batch", batch);
}
