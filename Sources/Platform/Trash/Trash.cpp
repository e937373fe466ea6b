/*
 * Moves items into the freedesktop.org Trash and reads, finds and removes their records. trashFor
 * picks the Trash on the item's own mount, planTrash creates its folders and settles a name and a
 * record text, and moveToTrashAs writes the record to "info" before it renames the item into
 * "files". That order means an interrupted move leaves at worst a record without an item. A plan
 * reserves nothing: the name is claimed by creating the record exclusively, and TrashNameTaken
 * makes moveToTrash plan again. Path handling is textual and expects paths without a trailing
 * slash.
 */
#include "Platform/Trash/Trash.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Platform/FileSystem/MountPoint.hpp"
#include "Platform/FileSystem/PercentEncoding.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>

namespace ferrowin::platform {
namespace {

// Drops trailing slashes before joining, but keeps the root: "/mnt/usb/" and ".Trash" give
// "/mnt/usb/.Trash", while "/" gives "/.Trash" and not "//.Trash".
std::string trashChild(std::string folder, const char* name) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder != "/")
        folder += '/';
    return folder + name;
}

// "/a/b" gives "/a"; "/a" and a bare "a" both give "/". Loops that walk upwards rely on ending at
// "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string lastOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string realFolder(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        fail(errno, "Cannot resolve " + path);
    return real.get();
}

// The nearest folder at or above `path` that exists.
std::string existingAncestor(std::string path) {
    struct stat status {};
    while (path != "/" && ::stat(path.c_str(), &status) != 0)
        path = parentOf(path);
    return path;
}

MountStatus mountOf(const std::string& path) {
    MountStatus status;
    if (const int error = mountStatus(path, true, status); error != 0)
        fail(error, "Cannot examine " + path);
    return status;
}

// Mount ids decide when both are known, because a rename fails between two mounts even of the same
// file system, where the device numbers are equal. The device is the fallback.
bool sameMount(const MountStatus& a, const MountStatus& b) {
    if (a.hasMountId && b.hasMountId)
        return a.mountId == b.mountId;
    return a.device == b.device;
}

// The root of the mount that holds the resolved folder.
std::string topFolderOf(std::string folder) {
    MountStatus here = mountOf(folder);
    // Climbs until the folder is known to be a mount root or its parent lies on another mount.
    // With a volume at "/mnt/usb", "/mnt/usb/docs" goes up one step and stops. The path must be
    // resolved, or cutting off its last part might not lead to the real parent.
    while (folder != "/") {
        if (here.knowsMountRoot && here.mountRoot)
            break;
        const std::string up = parentOf(folder);
        const MountStatus above = mountOf(up);
        if (isMountBoundary(here, above))
            break;
        folder = up;
        here = above;
    }
    return folder;
}

// A folder of our own: made 0700 when missing, and then a real folder (not a link) of this user.
bool ownFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    // lstat looks at a link itself, so a link to a folder is refused even when its target would
    // qualify.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid();
}

void requireFolder(const std::string& path) {
    if (!ownFolder(path))
        throw TrashError("The Trash folder " + path +
                         " is not a folder of yours. The item has been kept.");
}

UniqueFd openFolder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        fail(errno, "Cannot open " + path);
    return fd;
}

void flush(int fd, const std::string& path) {
    // A file system that cannot flush folders is no reason to fail the move.
    if (flushDescriptor(fd) != 0 && !folderFlushUnsupported(errno))
        fail(errno, "Cannot synchronize " + path);
}

// The n-th name tried for an item: the name itself, then "<stem>.<n>.<extension>".
std::string candidate(const std::string& name, int n) {
    // Room for ".trashinfo" and a counter within one name.
    std::string base = name.size() > 230 ? name.substr(0, 230) : name;
    // Keeps the cut from splitting a UTF-8 character: while the first dropped byte is a
    // continuation byte, one more byte goes. For a three-byte character at bytes 228 to 230, the
    // cut at 230 moves back to 228, where the character starts. With ".trashinfo" and a counter
    // such as ".9999", 230 bytes grow to 245, within the usual limit of 255.
    while (base.size() < name.size() && !base.empty() &&
           (static_cast<unsigned char>(name[base.size()]) & 0xC0) == 0x80)
        base.pop_back();
    if (n == 1)
        return base;
    // The counter goes before the last extension: "a.txt" becomes "a.2.txt". A name whose only dot
    // comes first has no extension, so ".profile" becomes ".profile.2".
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

std::string localDate(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

std::string homeTrash(const std::string& home, const std::optional<std::string>& xdgDataHome) {
    // A relative XDG_DATA_HOME is ignored, as the XDG specification asks.
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/')
        return trashChild(*xdgDataHome, "Trash");
    return trashChild(home, ".local/share/Trash");
}

std::string homeTrash() {
    return homeTrash(homeFolder(), xdgFolder("XDG_DATA_HOME"));
}

std::string trashFiles(const std::string& trash) {
    return trashChild(trash, "files");
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". A newline becomes "%0A", which keeps the path
// on one line of the record, and "%" becomes "%25", so decoding restores the exact name.
std::string encodeTrashPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        // Unsigned, because a negative char from a byte above 127 would index outside hex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            c == '/') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

std::string trashInfo(const std::string& path, const std::string& topFolder, long long seconds) {
    std::string shown = path;
    // In a volume's Trash the path is recorded relative to the top folder, so it still holds when
    // the volume is mounted elsewhere: "/mnt/usb/a b" under "/mnt/usb" becomes "a%20b". path must
    // start with the top folder; this is not checked here.
    if (!topFolder.empty()) {
        const std::string prefix = topFolder == "/" ? "/" : topFolder + "/";
        shown = path.substr(prefix.size());
    }
    return "[Trash Info]\nPath=" + encodeTrashPath(shown) + "\nDeletionDate=" + localDate(seconds) +
           "\n";
}

namespace {

// A record's path: its escapes decoded, and no NUL, which no path holds.
std::optional<std::string> decodeTrashPath(std::string_view text) {
    auto decoded = percentDecoded(text);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

std::optional<double> trashDate(std::string_view text) {
    std::tm local{};
    const std::string value(text);
    const char* end = ::strptime(value.c_str(), "%Y-%m-%dT%H:%M:%S", &local);
    if (!end)
        return std::nullopt;
    // The record holds local time without a zone, so mktime has to work out daylight saving
    // itself; the zero left from initialization would shift summer dates by an hour.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return std::nullopt;
    return double(seconds);
}

} // namespace

std::optional<TrashRecord> readTrashRecord(int infoFolder, std::string_view name,
                                           const std::string& topFolder) {
    constexpr std::size_t largestRecord = 64 * 1024;
    const std::string file = std::string(name) + ".trashinfo";
    // O_NONBLOCK keeps the open from hanging on a FIFO that lies under the record's name; the
    // check for a regular file then turns it away.
    const UniqueFd record(
        ::openat(infoFolder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!record || ::fstat(record.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        std::size_t(status.st_size) > largestRecord)
        return std::nullopt;
    // One byte more than the limit, so a file that grew after fstat shows itself: reading 65537
    // bytes proves it too large, and it is rejected instead of being cut short.
    std::string text(largestRecord + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const auto got = ::read(record.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += std::size_t(got);
    }
    if (length > largestRecord)
        return std::nullopt;
    text.resize(length);
    std::optional<TrashRecord> found;
    std::optional<double> date;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first Path line counts, and a malformed or empty one rejects the whole record. A
        // date that does not parse merely leaves the record without a date.
        if (line.starts_with("Path=") && !found) {
            auto path = decodeTrashPath(line.substr(5));
            if (!path || path->empty())
                return std::nullopt;
            // A relative path has a meaning only below a volume's top folder. In the home Trash,
            // where topFolder is empty, it is rejected.
            if (path->front() != '/') {
                if (topFolder.empty())
                    return std::nullopt;
                *path = (topFolder == "/" ? std::string("/") : topFolder + "/") + *path;
            }
            found = TrashRecord{std::move(*path), std::nullopt};
        } else if (line.starts_with("DeletionDate=") && !date) {
            date = trashDate(line.substr(13));
        }
    }
    if (found)
        found->deletionDate = date;
    return found;
}

// Judges by the names alone. For user 1000, "/mnt/usb/.Trash-1000" and "/mnt/usb/.Trash/1000" both
// give "/mnt/usb", and "/.Trash-1000" gives "/". Other paths, the usual home Trash among them,
// give an empty string.
std::string trashTopFolder(const std::string& trash) {
    const std::string uid = std::to_string(::getuid());
    const auto slash = trash.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    const std::string name = trash.substr(slash + 1);
    std::string parent = slash == 0 ? std::string("/") : trash.substr(0, slash);
    if (name == ".Trash-" + uid)
        return parent;
    const auto above = parent.find_last_of('/');
    if (name == uid && above != std::string::npos && parent.substr(above + 1) == ".Trash")
        return above == 0 ? std::string("/") : parent.substr(0, above);
    return {};
}

TrashPlace trashFor(const std::string& path, const std::string& homeTrash) {
    // The item's parent is resolved and not the item, since a link is trashed as a link. The home
    // Trash may not exist yet, so its nearest existing ancestor stands for its mount. An empty
    // topFolder in the result marks the home Trash.
    const std::string folder = realFolder(parentOf(path));
    const MountStatus item = mountOf(folder);
    if (sameMount(item, mountOf(existingAncestor(homeTrash))))
        return {homeTrash, {}};
    const std::string top = topFolderOf(folder);
    const std::string uid = std::to_string(::getuid());
    const std::string shared = trashChild(top, ".Trash");
    struct stat status {};
    // A shared ".Trash" counts only as a real folder with the sticky bit, which stops users from
    // removing each other's entries. If it doesn't qualify, or the user's folder in it cannot be
    // had, ".Trash-<uid>" is used.
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISVTX)) {
        const std::string own = shared + "/" + uid;
        if (ownFolder(own))
            return {own, top};
    }
    const std::string own = trashChild(top, (".Trash-" + uid).c_str());
    requireFolder(own);
    return {own, top};
}

TrashSlot planTrash(const std::string& path, const std::string& homeTrashFolder) {
    const TrashPlace place = trashFor(path, homeTrashFolder);
    if (place.topFolder.empty()) {
        // The home Trash and the folders above it, as any file manager makes them.
        std::string missing = place.trash;
        std::vector<std::string> chain;
        struct stat status {};
        // Collects the missing folders from the bottom up; the loop below creates them in reverse,
        // parents first. EEXIST is fine there, as another program may create the same folder
        // meanwhile.
        while (missing != "/" && ::lstat(missing.c_str(), &status) != 0) {
            chain.push_back(missing);
            missing = parentOf(missing);
        }
        for (auto at = chain.rbegin(); at != chain.rend(); ++at)
            if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST)
                fail(errno, "Cannot create " + *at);
    }
    requireFolder(place.trash);
    const std::string files = trashChild(place.trash, "files");
    const std::string info = trashChild(place.trash, "info");
    requireFolder(files);
    requireFolder(info);
    const std::string name = lastOf(path);
    const std::string realParent = realFolder(parentOf(path));
    // For a volume the parent is resolved, because the top folder comes from the resolved path and
    // trashInfo cuts it off as a prefix. The home Trash records the path as the caller gave it. A
    // parent of "/" becomes empty to avoid "//name".
    const std::string recorded =
        place.topFolder.empty() ? path : (realParent == "/" ? "" : realParent) + "/" + name;
    const std::string text = trashInfo(recorded, place.topFolder, std::time(nullptr));
    const UniqueFd filesFd = openFolder(files);
    const UniqueFd infoFd = openFolder(info);
    for (int n = 1; n < 10000; ++n) {
        const std::string chosen = candidate(name, n);
        struct stat taken {};
        // A name must be free in both folders: a leftover record without an item blocks it as
        // well. This is only a look, and writeSlotRecord still handles a name taken afterwards.
        if (::fstatat(filesFd.get(), chosen.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
            ::fstatat(infoFd.get(), (chosen + ".trashinfo").c_str(), &taken, AT_SYMLINK_NOFOLLOW) ==
                0)
            continue;
        return {place.trash, chosen, text};
    }
    throw TrashError("The Trash has no free name for " + name + ". The item has been kept.");
}

namespace {

// Whether the record at `record` in `infoFd` is a regular file of this user holding exactly
// `text`: the one an interrupted move of the same item wrote.
bool sameTrashRecord(int infoFd, const std::string& record, const std::string& text) {
    const UniqueFd fd(::openat(infoFd, record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // Comparing the size first means the buffer matches the file and a longer record with the same
    // beginning is refused.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid() || status.st_size != off_t(text.size()))
        return false;
    std::string held(text.size(), '\0');
    return ::pread(fd.get(), held.data(), held.size(), 0) == ssize_t(held.size()) && held == text;
}

} // namespace

namespace {

// The folders a move into a slot works in, held open for it.
struct TrashFolders {
    std::string files, info, name, parent, record;
    UniqueFd from, filesFd, infoFd;

    TrashFolders(const std::string& path, const TrashSlot& slot)
        : files(trashChild(slot.trash, "files")), info(trashChild(slot.trash, "info")),
          name(lastOf(path)), parent(parentOf(path)), record(slot.name + ".trashinfo"),
          from(openFolder(parent)), filesFd(openFolder(files)), infoFd(openFolder(info)) {}
};

// Writes the slot's record exclusively, or takes over the identical one an interrupted move
// wrote; flushes the record itself only when `flushRecord`.
void writeSlotRecord(const std::string& path, const TrashSlot& slot, const TrashFolders& at,
                     bool flushRecord) {
    struct stat taken {};
    if (::fstatat(at.filesFd.get(), slot.name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        throw TrashNameTaken("The Trash name " + slot.name + " is taken.");
    // O_EXCL makes creating the record the claim on the name: of two programs that try the same
    // one, a single one succeeds.
    const UniqueFd recordFd(::openat(at.infoFd.get(), at.record.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!recordFd) {
        if (errno != EEXIST)
            fail(errno, "Cannot write the Trash record of " + path);
        if (!sameTrashRecord(at.infoFd.get(), at.record, slot.record))
            throw TrashNameTaken("The Trash record " + at.record + " is taken.");
        return;
    }
    int error = writeAll(recordFd.get(), slot.record);
    if (error == 0 && flushRecord && flushDescriptor(recordFd.get()) != 0)
        error = errno;
    // A partly written record is removed, or it would go on blocking the name. error was saved
    // earlier because unlinkat may change errno.
    if (error != 0) {
        ::unlinkat(at.infoFd.get(), at.record.c_str(), 0);
        fail(error, "Cannot write the Trash record of " + path);
    }
}

// Renames the item into the slot without replacing anything; a failed rename takes the record
// back.
std::string renameIntoSlot(const std::string& path, const TrashSlot& slot, const TrashFolders& at) {
    if (renameExclusive(at.from.get(), at.name.c_str(), at.filesFd.get(), slot.name.c_str(),
                        RenameMode::noReplace) != 0) {
        // Saved before the cleanup calls can overwrite errno.
        const int error = errno;
        ::unlinkat(at.infoFd.get(), at.record.c_str(), 0);
        flush(at.infoFd.get(), at.info);
        if (error == EEXIST)
            throw TrashNameTaken("The Trash name " + slot.name + " is taken.");
        if (error == EXDEV)
            throw TrashError("The item cannot be moved to the Trash of its own volume. It "
                             "has been kept.");
        fail(error, "Cannot move " + path + " to the Trash");
    }
    return at.files + "/" + slot.name;
}

} // namespace

std::string moveToTrashAs(const std::string& path, const TrashSlot& slot,
                          const std::function<void()>& recorded) {
    const TrashFolders at(path, slot);
    // The record and its folder entry are flushed before the rename, so that after a crash a
    // trashed item still has its record. If recorded throws, the item stays in place and the
    // record remains; a later call with the same slot takes that record over. The rename changes
    // two folders, so both are flushed.
    writeSlotRecord(path, slot, at, true);
    flush(at.infoFd.get(), at.info);
    if (recorded)
        recorded();
    std::string trashed = renameIntoSlot(path, slot, at);
    flush(at.filesFd.get(), at.files);
    flush(at.from.get(), at.parent);
    return trashed;
}

// Together with renameIntoTrash this is moveToTrashAs in two halves. Neither flushes when it
// succeeds, which leaves durability to the caller. The record has to come first.
void writeTrashRecord(const std::string& path, const TrashSlot& slot) {
    writeSlotRecord(path, slot, TrashFolders(path, slot), false);
}

std::string renameIntoTrash(const std::string& path, const TrashSlot& slot) {
    return renameIntoSlot(path, slot, TrashFolders(path, slot));
}

std::string moveToTrash(const std::string& path, const std::string& homeTrashFolder) {
    // Another program may take the chosen name meanwhile: then the next free one.
    for (int attempt = 0;; ++attempt) {
        try {
            // Each attempt plans afresh, so names taken since the last look are passed over. Other
            // errors leave the loop at once.
            return moveToTrashAs(path, planTrash(path, homeTrashFolder));
        } catch (const TrashNameTaken&) {
            if (attempt == 100)
                throw TrashError("The Trash has no free name for " + lastOf(path) +
                                 ". The item has been kept.");
        }
    }
}

std::optional<std::string> trashInfoPath(const std::string& trashedPath) {
    const std::string files = parentOf(trashedPath);
    // Only an item directly in "files" has a record: "/t/files/a.txt" gives
    // "/t/info/a.txt.trashinfo", while something deeper, like "/t/files/dir/x", gives nothing.
    if (lastOf(files) != "files")
        return std::nullopt;
    return parentOf(files) + "/info/" + lastOf(trashedPath) + ".trashinfo";
}

std::optional<std::string> TrashRecordRemoval::remove(const std::string& trashedPath) {
    const std::string files = parentOf(trashedPath);
    if (lastOf(files) != "files")
        return std::nullopt;
    const std::string trash = parentOf(files);
    const std::string info = trash + "/info";
    // The folders of each Trash are opened once and kept for later items. A failed open is
    // remembered too, and without an info folder nothing is removed.
    auto [at, added] = opened_.try_emplace(trash);
    Folders& folders = at->second;
    if (added) {
        folders.files = UniqueFd(::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folders.info = UniqueFd(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const std::string name = lastOf(trashedPath);
    const std::string record = name + ".trashinfo";
    struct stat status {};
    // The record stays while its item is still in "files", since removing it would lose the
    // original path. So the item has to be deleted or moved away before this call.
    if (!folders.info ||
        (folders.files &&
         ::fstatat(folders.files.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) ||
        ::fstatat(folders.info.get(), record.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
        return std::nullopt;
    // ENOENT means that someone else removed the record since the check, which is the wanted
    // outcome.
    if (::unlinkat(folders.info.get(), record.c_str(), 0) != 0 && errno != ENOENT)
        fail(errno, info + "/" + record);
    return info;
}

std::optional<std::string> trashRecordPath(const std::string& trashedPath,
                                           const std::string& homeTrashFolder) {
    const std::string trash = parentOf(parentOf(trashedPath));
    // The "files" name alone proves little: "/home/u/project/files/a.txt" lies in no Trash, so the
    // folder above must be the given home Trash or carry a volume Trash name of this user.
    if (trash != homeTrashFolder && trashTopFolder(trash).empty())
        return std::nullopt;
    return trashInfoPath(trashedPath);
}

std::vector<std::string> volumeTrashCandidates(const std::vector<std::string>& volumes,
                                               const std::string& homeTrash) {
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> named;
    // Names both possible places on each volume without looking at the disk, so the results need
    // not exist.
    for (const auto& volume : volumes)
        for (std::string trash : {trashChild(volume, ".Trash") + "/" + uid,
                                  trashChild(volume, (".Trash-" + uid).c_str())})
            if (trash != homeTrash)
                named.push_back(std::move(trash));
    return named;
}

std::vector<std::string> volumeTrashFiles(const std::vector<std::string>& volumes) {
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> found;
    for (const auto& volume : volumes)
        for (const std::string& trash : {trashChild(volume, ".Trash") + "/" + uid,
                                         trashChild(volume, (".Trash-" + uid).c_str())}) {
            struct stat status {};
            const std::string files = trash + "/files";
            // status is reused, so the owner must be tested before the second lstat overwrites it.
            // Links are refused at both levels.
            if (::lstat(trash.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                status.st_uid == ::getuid() && ::lstat(files.c_str(), &status) == 0 &&
                S_ISDIR(status.st_mode))
                found.push_back(files);
        }
    return found;
}

} // namespace ferrowin::platform
