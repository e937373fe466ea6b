#include "FerrowinArchiveRunner/ArchiveExtractionWriter.hpp"

#include "FerrowinArchiveRunner/ArchiveDecoder.hpp"
#include "FerrowinArchiveRunner/ZipDirectory.hpp"

#include "Archive/ArchiveExpansionBudget.hpp"
#include "Archive/ArchiveQuarantineInheritance.hpp"
#include "Model/ServiceError.hpp"
#include "Model/StagingMarker.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace ferrowin::ArchiveExtractionWriter {
namespace {

using platform::UniqueFd;

constexpr int blockSize = 65536;
constexpr std::size_t maximumName = 4096;
constexpr const char* kept = ". Items have been kept.";
constexpr const char* nameMessage = "An archive metadata name is invalid or too long.";
constexpr int writeOptions = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_AUTODIR |
                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

ServiceError posix(const std::string& step) {
    return ServiceError("Failed " + step + ": " + std::strerror(errno) + kept);
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

std::string checkedName(const char* name) {
    if (!name)
        throw ServiceError(nameMessage);
    std::string text(name);
    if (text.size() > maximumName || !validUtf8(text))
        throw ServiceError(nameMessage);
    return text;
}

std::string libraryError(archive* handle) {
    const char* text = archive_error_string(handle);
    if (!text || !*text)
        return "Archive library failure";
    std::string message(text, strnlen(text, 65536));
    return message;
}

void require(int result, archive* handle) {
    if (result != ARCHIVE_OK)
        throw ServiceError(libraryError(handle));
}

std::uint64_t add(std::uint64_t total, std::uint64_t more) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total, more, &sum) || sum > std::uint64_t(INT64_MAX))
        throw ServiceError("Archive metadata is too large.");
    return sum;
}

// The metadata bytes an entry is charged for: its name, attributes, ACL text and link targets.
std::uint64_t metadataBytes(archive_entry* entry, const std::string& name) {
    std::uint64_t total = name.size();
    archive_entry_xattr_reset(entry);
    const char* attribute = nullptr;
    const void* value = nullptr;
    std::size_t size = 0;
    while (archive_entry_xattr_next(entry, &attribute, &value, &size) == ARCHIVE_OK) {
        total = add(total, size);
        total = add(total, checkedName(attribute).size());
    }
    ssize_t aclLength = 0;
    if (char* acl = archive_entry_acl_to_text(entry, &aclLength, 0)) {
        std::free(acl);
        if (aclLength < 0)
            throw ServiceError("Invalid archive ACL length.");
        total = add(total, std::uint64_t(aclLength));
    }
    if (const char* target = archive_entry_symlink_utf8(entry))
        total = add(total, checkedName(target).size());
    if (const char* target = archive_entry_hardlink_utf8(entry))
        total = add(total, checkedName(target).size());
    return total;
}

// Opens an existing item below the root without following any link on the way.
UniqueFd openBeneath(int root, const std::string& relative, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(int(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : "/") + part;
    return text.empty() ? "." : text;
}

// The archive's origin onto the output just written, opened by its checked name: a link as
// the link itself. The attributes are written and read back through a readable descriptor.
std::int64_t applyMarker(const ArchiveQuarantineInheritance& marker, int root,
                         const std::vector<std::string>& parts) {
    UniqueFd item = openBeneath(root, joined(parts), O_PATH);
    struct stat status {};
    if (!item || ::fstat(item.get(), &status) != 0)
        throw posix("opening extracted quarantine output");
    if (S_ISLNK(status.st_mode))
        return marker.apply(item.get());
    const dev_t device = status.st_dev;
    const ino_t inode = status.st_ino;
    item = openBeneath(root, joined(parts), O_RDONLY | O_NONBLOCK);
    if (!item || ::fstat(item.get(), &status) != 0)
        throw posix("opening extracted quarantine output");
    if (status.st_dev != device || status.st_ino != inode)
        throw ServiceError(
            "The extracted quarantine output changed while opening it. Items have been kept.");
    return marker.apply(item.get());
}

// The folders above the last entry, as they were checked. An entry below exactly these folders
// writes only its own name inside the last one, so the next entry below them finds them as
// they were checked; any other entry may change them, and the one after it checks its own.
struct CheckedParents {
    std::vector<std::string> parts;
    bool valid = false;
};

bool sameParents(const CheckedParents& checked, const std::vector<std::string>& parts) {
    return checked.valid && checked.parts.size() + 1 == parts.size() &&
           std::equal(checked.parts.begin(), checked.parts.end(), parts.begin());
}

// Makes every folder above the output, charging each one it creates.
void prepareParents(const std::vector<std::string>& parts, int root, ArchiveExpansionBudget& budget,
                    CheckedParents& checked) {
    if (sameParents(checked, parts))
        return;
    checked.valid = false;
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        throw ServiceError(std::string("Failed opening extraction root: ") + std::strerror(errno) +
                           kept);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto& part = parts[i];
        struct stat status {};
        if (::fstatat(current.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                throw posix("checking extraction parent");
            budget.beginEntry(0, part.size());
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0)
                throw posix("creating accounted extraction parent");
            budget.finishEntry();
        } else if (!S_ISDIR(status.st_mode)) {
            throw ServiceError("An extraction parent is not an ordinary directory: " + part);
        }
        UniqueFd next(
            ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            throw posix("opening extraction parent");
        current = std::move(next);
    }
    checked.parts.assign(parts.begin(), parts.end() - (parts.empty() ? 0 : 1));
    checked.valid = !parts.empty();
}

// A hard link may only name an item already extracted below the root, reached without links.
void requireLinkTarget(int root, const std::vector<std::string>& target) {
    const UniqueFd resolved = openBeneath(root, joined(target), O_PATH);
    struct stat status {};
    if (!resolved || ::fstat(resolved.get(), &status) != 0 || S_ISDIR(status.st_mode))
        throw ServiceError("The archive output escapes its private directory.");
}

bool acceptedType(mode_t type, bool hasHardLink) {
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK || (type == 0 && hasHardLink);
}

struct Handles {
    archive* reader = nullptr;
    archive* writer = nullptr;
    bool failed = true;
    ~Handles() {
        if (writer && failed)
            archive_write_fail(writer);
        if (writer)
            archive_write_free(writer);
        if (reader)
            archive_read_free(reader);
    }
};

void copyData(Handles& handles, archive_entry* entry, ArchiveExpansionBudget& budget) {
    // An entry without a declared size bounds no empty block.
    const std::int64_t declared = archive_entry_size_is_set(entry)
                                      ? archive_entry_size(entry)
                                      : std::numeric_limits<std::int64_t>::max();
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(handles.reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        require(result, handles.reader);
        if (size == 0) {
            if (offset < 0 || offset > declared)
                throw ServiceError("The archive contains an invalid empty data block.");
            continue;
        }
        budget.authorizeBlock(offset, std::int64_t(size));
        if (archive_write_data_block(handles.writer, block, size, offset) != ARCHIVE_OK)
            throw ServiceError(
                "The archive output block could not be written. Items have been kept.");
    }
}

// A name of the engine's staging items would be hidden from every listing once extracted.
void refuseStagingNames(const std::vector<std::string>& parts, const std::string& name) {
    for (const auto& part : parts)
        if (part.starts_with(stagingMarker))
            throw ServiceError(
                "The archive contains a member whose name is reserved for "
                "Ferrowin's unfinished items. Nothing has been extracted.\nMember: " +
                name);
}

// A member never replaces an earlier one: a second member of one name (also one that overlaps
// another's data under the same name), or a folder in place of a file, stops the extraction.
// A folder met again as a folder is the same folder.
void refuseDuplicate(int root, const std::vector<std::string>& parts, mode_t type,
                     const std::string& name) {
    if (parts.empty())
        return;
    // A name that cannot be reached (a link on the way) is for the parents' own check.
    const UniqueFd existing = openBeneath(root, joined(parts), O_PATH);
    if (!existing)
        return;
    struct stat status {};
    if (::fstat(existing.get(), &status) == 0 && S_ISDIR(status.st_mode) && type == AE_IFDIR)
        return;
    throw ServiceError("The archive contains more than one member of the same name. Nothing has "
                       "been extracted.\nMember: " +
                       name);
}

// A zip read as it is (not through a filter) whose directory lists members the reader would
// fold into one.
void refuseOverlappingZip(archive* reader, int archiveFd) {
    if ((archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
        return;
    const auto members = ZipDirectory::read(archiveFd);
    if (const auto overlapping = members ? ZipDirectory::firstOverlapping(*members) : std::nullopt)
        throw ServiceError("The archive contains a member that shares its data with an earlier "
                           "member. Nothing has been extracted.\nMember: " +
                           *overlapping);
}

// The file flags an entry asks for, restored once the whole stream is written. Of the flags
// Linux keeps only "no dump" can be given back here: the immutable and append-only flags need a
// capability the runner gives up, and would keep the private output from being published or
// removed.
constexpr std::uint32_t restoredFlags = FS_NODUMP_FL;

struct FlagChange {
    std::vector<std::string> parts;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t kind = 0;
    dev_t parentDevice = 0;
    ino_t parentInode = 0;
    std::uint32_t set = 0;
    std::uint32_t clear = 0;
};

using OutputIdentity = std::tuple<dev_t, ino_t, mode_t>;

OutputIdentity identityOf(const FlagChange& change) {
    return {change.device, change.inode, change.kind};
}

struct FlagRecords {
    std::map<std::string, FlagChange> recorded;
    std::vector<FlagChange> pending;
};

struct OpenedOutput {
    UniqueFd fd;
    struct stat item {};
    struct stat parent {};
};

// An extracted item reopened by its checked name, no link followed on the way: opened for its
// flags when `forFlags`, else held by its identity alone, which needs no access to what it holds
// (a file of mode 0000 may be linked under a second name).
OpenedOutput openOutput(int root, const std::vector<std::string>& parts, bool forFlags) {
    OpenedOutput opened;
    const std::vector<std::string> above(parts.begin(), parts.end() - (parts.empty() ? 0 : 1));
    const UniqueFd folder = openBeneath(root, joined(above), O_PATH | O_DIRECTORY);
    if (!folder)
        throw posix("opening extracted flag ancestor");
    const std::string last = parts.empty() ? "." : parts.back();
    if (::fstat(folder.get(), &opened.parent) != 0 ||
        ::fstatat(folder.get(), last.c_str(), &opened.item, AT_SYMLINK_NOFOLLOW) != 0)
        throw posix("checking extracted flag output");
    const mode_t kind = opened.item.st_mode & S_IFMT;
    if (kind != S_IFREG && kind != S_IFDIR && kind != S_IFLNK)
        throw ServiceError(
            "The extracted flag output has an unsupported type. Items have been kept.");
    opened.fd = UniqueFd(::openat(folder.get(), last.c_str(),
                                  (kind == S_IFLNK || !forFlags ? O_PATH : O_RDONLY | O_NONBLOCK) |
                                      O_NOFOLLOW | O_CLOEXEC));
    if (!opened.fd)
        throw posix("opening extracted flag output");
    struct stat now {};
    if (::fstat(opened.fd.get(), &now) != 0 || now.st_dev != opened.item.st_dev ||
        now.st_ino != opened.item.st_ino || (now.st_mode & S_IFMT) != kind)
        throw ServiceError(
            "The extracted flag output changed while opening it. Items have been kept.");
    return opened;
}

FlagChange flagChange(int root, const std::vector<std::string>& parts, std::uint32_t set,
                      std::uint32_t clear) {
    const auto opened = openOutput(root, parts, false);
    return {parts,
            opened.item.st_dev,
            opened.item.st_ino,
            mode_t(opened.item.st_mode & S_IFMT),
            opened.parent.st_dev,
            opened.parent.st_ino,
            set,
            clear};
}

bool sameOutput(const OpenedOutput& opened, const FlagChange& record) {
    return opened.item.st_dev == record.device && opened.item.st_ino == record.inode &&
           mode_t(opened.item.st_mode & S_IFMT) == record.kind &&
           opened.parent.st_dev == record.parentDevice &&
           opened.parent.st_ino == record.parentInode;
}

void recordFlags(FlagRecords& records, int root, const std::vector<std::string>& parts,
                 const std::optional<std::vector<std::string>>& hardLink, std::uint32_t set,
                 std::uint32_t clear) {
    const std::string key = joined(parts);
    const std::uint32_t flags = (set | clear) & restoredFlags;
    if (flags == 0 && !records.recorded.contains(key) && !hardLink)
        return;
    const auto change = flagChange(root, parts, set & restoredFlags, clear & restoredFlags);
    records.recorded[key] = change;
    if (flags != 0)
        records.pending.push_back(change);
    if (hardLink && !records.recorded.contains(joined(*hardLink)))
        records.recorded[joined(*hardLink)] = flagChange(root, *hardLink, 0, 0);
}

constexpr const char* changedBeforeFlags =
    "The extracted item changed before restoring file flags. Items have been kept.";

// The change applied through `fd` and read back.
void setFlags(int fd, const FlagChange& change) {
    int current = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
        // A volume that keeps no flags.
        if (errno == ENOTTY || errno == EOPNOTSUPP)
            return;
        throw posix("restoring extracted file flags");
    }
    const int wanted = int(change.set | (std::uint32_t(current) & ~change.clear));
    if (wanted == current)
        return;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0)
        throw posix("restoring extracted file flags");
    int now = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0 || now != wanted)
        throw ServiceError("The extracted file flags were not preserved. Items have been kept.");
}

// A file its owner may not read (mode 0000 or 0200) is written readable, so that the marker and
// its flags can be given through a readable descriptor, and takes its own mode last. Changing a
// mode by name is refused to the runner: Landlock does not bound it.
struct ShutFile {
    std::vector<std::string> parts;
    mode_t mode = 0;
};
using ShutFiles = std::map<std::pair<dev_t, ino_t>, ShutFile>;

// The mode given back through `fd`, once, when the item is one of `shut`.
void closeShut(ShutFiles& shut, int fd, const struct stat& item) {
    const auto found = shut.find({item.st_dev, item.st_ino});
    if (found == shut.end())
        return;
    if (::fchmod(fd, found->second.mode) != 0)
        throw posix("restoring the mode of an extracted file");
    shut.erase(found);
}

// Every recorded output proved to be the item it was, then each pending change applied through
// the last name recorded for its item; a change whose item a later entry replaced is dropped.
void restoreFlags(const FlagRecords& records, int root, ShutFiles& shut) {
    std::map<OutputIdentity, FlagChange> identities;
    for (const auto& [key, record] : records.recorded) {
        if (!sameOutput(openOutput(root, record.parts, false), record))
            throw ServiceError(changedBeforeFlags);
        identities[identityOf(record)] = record;
    }
    for (const auto& change : records.pending) {
        const auto found = identities.find(identityOf(change));
        if (found == identities.end() || change.kind == S_IFLNK)
            continue;
        const FlagChange& record = found->second;
        // The flags are set through a readable descriptor.
        const auto opened = openOutput(root, record.parts, true);
        if (!sameOutput(opened, record))
            throw ServiceError(changedBeforeFlags);
        setFlags(opened.fd.get(), change);
        closeShut(shut, opened.fd.get(), opened.item);
    }
}

// The times of a folder that existed before its entry (made as a parent of an earlier one).
// libarchive would set them by name, which the runner may not; they are given through a
// descriptor once every entry is written.
struct FolderTimes {
    std::vector<std::string> parts;
    timespec times[2];
};

FolderTimes folderTimes(archive_entry* entry, const std::vector<std::string>& parts) {
    const auto time = [](bool set, time_t seconds, long nanoseconds) {
        return set ? timespec{seconds, nanoseconds} : timespec{0, UTIME_OMIT};
    };
    return {parts,
            {time(archive_entry_atime_is_set(entry), archive_entry_atime(entry),
                  archive_entry_atime_nsec(entry)),
             time(archive_entry_mtime_is_set(entry), archive_entry_mtime(entry),
                  archive_entry_mtime_nsec(entry))}};
}

void restoreFolderTimes(const std::vector<FolderTimes>& folders, int root) {
    for (const auto& folder : folders) {
        const UniqueFd fd = openBeneath(root, joined(folder.parts), O_RDONLY | O_DIRECTORY);
        if (!fd || ::futimens(fd.get(), folder.times) != 0)
            throw posix("restoring the times of an extracted folder");
    }
}

// The files written readable that kept no flag take their own modes.
void closeShutFiles(ShutFiles& shut, int root) {
    while (!shut.empty()) {
        const auto [identity, file] = *shut.begin();
        const auto opened = openOutput(root, file.parts, true);
        if (opened.item.st_dev != identity.first || opened.item.st_ino != identity.second)
            throw ServiceError(
                "The extracted file changed before its mode was restored. Items have been kept.");
        closeShut(shut, opened.fd.get(), opened.item);
    }
}

void extractEntry(Handles& handles, archive_entry* entry, int root, ArchiveExpansionBudget& budget,
                  const ArchiveQuarantineInheritance& marker, CheckedParents& checked,
                  FlagRecords& flags, ShutFiles& shut, std::vector<FolderTimes>& folders) {
    if (!entry)
        throw ServiceError("The archive contains an empty entry.");
    const std::string name = checkedName(archive_entry_pathname_utf8(entry));
    const auto parts = path(name);
    refuseStagingNames(parts, name);
    unsigned long setFlags = 0;
    unsigned long clearFlags = 0;
    archive_entry_fflags(entry, &setFlags, &clearFlags);
    if ((std::uint64_t(setFlags) >> 32) != 0 || (std::uint64_t(clearFlags) >> 32) != 0)
        throw ServiceError("The archive contains unsupported file flags. Items have been kept.");
    const char* hardLink = archive_entry_hardlink_utf8(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (!acceptedType(type, hardLink) || (parts.empty() && type != AE_IFDIR))
        throw ServiceError("The archive contains an unsupported object type: " + name);
    if (hardLink)
        requireLinkTarget(root, path(checkedName(hardLink)));
    refuseDuplicate(root, parts, hardLink ? AE_IFREG : type, name);
    const std::uint64_t metadata = metadataBytes(entry, name);
    prepareParents(parts, root, budget, checked);
    budget.beginEntry(archive_entry_size_is_set(entry) && !hardLink
                          ? std::optional(std::int64_t(archive_entry_size(entry)))
                          : std::nullopt,
                      metadata);
    if (marker.markerBytes() > 0)
        budget.reserveMetadata(ArchiveQuarantineInheritance::maximumMarkerBytes);
    // Written by its checked components, so that a name libarchive would read otherwise
    // (doubled slashes, "." parts) lands where it was checked.
    archive_entry_copy_pathname(entry, joined(parts).c_str());
    if (hardLink)
        archive_entry_copy_hardlink(entry, joined(path(hardLink)).c_str());
    const bool shutFile = type == AE_IFREG && !hardLink && !(archive_entry_perm(entry) & S_IRUSR);
    if (shutFile)
        archive_entry_set_perm(entry, archive_entry_perm(entry) | S_IRUSR);
    // A link's own times can be set only by its name; it keeps the time it is made. A folder
    // that exists already gets its times through a descriptor at the end.
    struct stat existing {};
    const bool existingFolder =
        type == AE_IFDIR &&
        ::fstatat(root, joined(parts).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(existing.st_mode);
    if (existingFolder)
        folders.push_back(folderTimes(entry, parts));
    const bool timed = type != AE_IFLNK && !existingFolder;
    require(archive_write_disk_set_options(
                handles.writer, timed ? writeOptions : writeOptions & ~ARCHIVE_EXTRACT_TIME),
            handles.writer);
    require(archive_write_header(handles.writer, entry), handles.writer);
    copyData(handles, entry, budget);
    require(archive_write_finish_entry(handles.writer), handles.writer);
    if (shutFile) {
        const auto written = openOutput(root, parts, false);
        shut[{written.item.st_dev, written.item.st_ino}] = {
            parts, mode_t(written.item.st_mode & 07777 & ~S_IRUSR)};
    }
    if (marker.markerBytes() > 0)
        budget.reconcileMetadata(std::uint64_t(applyMarker(marker, root, parts)));
    recordFlags(flags, root, parts, hardLink ? std::optional(path(hardLink)) : std::nullopt,
                std::uint32_t(setFlags), std::uint32_t(clearFlags));
    budget.finishEntry();
}

} // namespace

std::vector<std::string> path(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.size() > maximumName)
        throw ServiceError("The archive contains an unsafe output path.");
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, slash - start);
        if (part == "..")
            throw ServiceError("The archive output escapes its private directory.");
        if (part.size() > NAME_MAX)
            throw ServiceError("A member name is longer than the system allows (" +
                               std::to_string(NAME_MAX) +
                               " bytes). Nothing has been extracted.\nMember: " + name);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

UniqueFd openInput(const ArchiveExtractionPlan& plan) {
    plan.validate();
    UniqueFd input(::open(plan.input.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!input)
        throw posix("opening extraction input");
    return input;
}

void run(const ArchiveExtractionPlan& plan, const UniqueFd& archiveFd, ArchiveDecoder* decoder) {
    const ArchiveQuarantineInheritance marker(archiveFd.get(), plan.sourceVersion);
    const auto slash = plan.output.rfind('/');
    const std::string parentPath = slash == 0 ? "/" : plan.output.substr(0, slash);
    const UniqueFd parent(
        ::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent)
        throw posix("opening extraction output parent");
    struct stat parentStatus {};
    if (::fstat(parent.get(), &parentStatus) != 0 ||
        platform::identityString(parentStatus.st_dev, parentStatus.st_ino) !=
            plan.outputParentIdentity)
        throw ServiceError("The extraction output parent changed.");
    const UniqueFd root(::openat(parent.get(), plan.output.substr(slash + 1).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd previous(::open(".", O_PATH | O_CLOEXEC));
    if (!root || !previous)
        throw posix("opening extraction working directory");
    if (::fchdir(root.get()) != 0)
        throw posix("entering extraction working directory");
    struct ReturnTo {
        int fd;
        ~ReturnTo() { (void)!::fchdir(fd); }
    } returnTo{previous.get()};

    Handles handles;
    handles.reader = archive_read_new();
    if (!handles.reader)
        throw ServiceError("Cannot allocate the bounded archive reader/writer.");
    handles.writer = archive_write_disk_new();
    if (!handles.writer)
        throw ServiceError("Cannot allocate the bounded archive writer.");
    ArchiveExpansionBudget budget(plan.limits);
    require(archive_read_support_filter_all(handles.reader), handles.reader);
    require(archive_read_support_format_all(handles.reader), handles.reader);
    const bool decoded = decoder && decoder->start(archiveFd.get());
    require(decoded ? decoder->open(handles.reader)
                    : archive_read_open_fd(handles.reader, archiveFd.get(), blockSize),
            handles.reader);
    CheckedParents checked;
    FlagRecords flags;
    ShutFiles shut;
    std::vector<FolderTimes> folders;
    bool firstEntry = true;
    for (;;) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(handles.reader, &entry);
        if (result == ARCHIVE_EOF)
            break;
        require(result, handles.reader);
        if (!decoded && std::exchange(firstEntry, false))
            refuseOverlappingZip(handles.reader, archiveFd.get());
        extractEntry(handles, entry, root.get(), budget, marker, checked, flags, shut, folders);
    }
    // Before the writer's deferred work gives folders their own modes, which may shut out a
    // runner without capabilities; no flag restored here stops that work.
    restoreFlags(flags, root.get(), shut);
    closeShutFiles(shut, root.get());
    restoreFolderTimes(folders, root.get());
    require(archive_write_close(handles.writer), handles.writer);
    budget.finishArchive();
    if (!budget.isComplete())
        throw ServiceError("The archive expansion did not complete.");
    handles.failed = false;
}

} // namespace ferrowin::ArchiveExtractionWriter
