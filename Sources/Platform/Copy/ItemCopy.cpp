/*
 * Copies file data in chunks and carries over owner, mode, ACLs, "user." attributes, times and
 * flags, then describes what differs between two items. Data goes through copy_file_range until
 * that fails once, and from then on through a buffer; both ways report written ranges so that
 * writeback starts early. Metadata is applied in a fixed order, since one step can undo or block
 * another, and failures are collected instead of ending the copy. Flags that lock an item are left
 * out of that pass and set by a separate call. Most helpers take a path and a descriptor, where a
 * negative descriptor means that the path is used.
 */
#include "Platform/Copy/ItemCopy.hpp"

#include "Platform/AccessControl/OwnedAcl.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ferrowin::platform {
namespace {

constexpr std::uint32_t keptFlags = FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL;

// A flag counts only when the file system also lists it in the mask; without that, a clear
// attribute bit could mean unsupported as well as unset.
std::uint32_t keptFlagsOf(const struct statx& status) {
    std::uint32_t flags = 0;
    if (status.stx_attributes_mask & STATX_ATTR_IMMUTABLE &&
        status.stx_attributes & STATX_ATTR_IMMUTABLE)
        flags |= FS_IMMUTABLE_FL;
    if (status.stx_attributes_mask & STATX_ATTR_APPEND && status.stx_attributes & STATX_ATTR_APPEND)
        flags |= FS_APPEND_FL;
    if (status.stx_attributes_mask & STATX_ATTR_NODUMP && status.stx_attributes & STATX_ATTR_NODUMP)
        flags |= FS_NODUMP_FL;
    return flags;
}

// Whether the item stores an ACL of that kind at all: most items have none, and asking for the
// attribute is far cheaper than building the ACL from the mode bits.
bool storesAcl(const std::string& path, acl_type_t type, int fd = -1) {
    const char* name =
        type == ACL_TYPE_ACCESS ? "system.posix_acl_access" : "system.posix_acl_default";
    const ssize_t size =
        fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0) : ::lgetxattr(path.c_str(), name, nullptr, 0);
    // Just "no such attribute" and "not supported" mean no. Other errors answer yes, so that the
    // caller goes on to read the ACL and can report the failure itself.
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// The access ACL; a descriptor serves only a regular file, whose ACL is its access ACL.
acl_t accessAcl(const std::string& path, int fd) {
    return fd >= 0 ? acl_get_fd(fd) : acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
}

std::string aclText(acl_t acl) {
    ssize_t length = 0;
    char* text = acl_to_text(acl, &length);
    if (!text)
        return {};
    std::string result(text, std::size_t(length));
    // The text belongs to the ACL library and must go back through acl_free, after the copy above
    // is made.
    acl_free(text);
    return result;
}

// The access ACL when it has entries beyond the mode bits, and the default ACL of a folder.
std::optional<std::string> extendedAcl(const std::string& path, bool folder, int fd = -1) {
    std::string text;
    // Empty text means there is nothing beyond the mode bits, while nullopt means the ACL could
    // not be read.
    if (!storesAcl(path, ACL_TYPE_ACCESS, fd) && (!folder || !storesAcl(path, ACL_TYPE_DEFAULT)))
        return text;
    Acl access(accessAcl(path, fd));
    if (!access)
        return errno == ENOTSUP ? std::optional<std::string>("") : std::nullopt;
    // acl_equiv_mode returns 0 when the mode bits express the whole ACL; such an ACL adds no text.
    if (acl_equiv_mode(access.get(), nullptr) != 0)
        text = aclText(access.get());
    if (folder) {
        Acl defaults(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
        if (!defaults)
            return std::nullopt;
        // The heading keeps the two lists apart, so entries in a folder's default ACL cannot
        // compare equal to the same entries in its access ACL.
        if (acl_entries(defaults.get()) > 0)
            text += "default:\n" + aclText(defaults.get());
    }
    return text;
}

int copyAcl(const std::string& source, const std::string& copied, bool folder, int sourceFd,
            int copiedFd) {
    // Returns 0 or an errno value. The usual item without stored ACLs ends here, before an ACL is
    // built or anything is written to the copy.
    if (!storesAcl(source, ACL_TYPE_ACCESS, sourceFd) &&
        (!folder || !storesAcl(source, ACL_TYPE_DEFAULT)))
        return 0;
    Acl access(accessAcl(source, sourceFd));
    if (!access)
        return errno == ENOTSUP ? 0 : errno;
    if (acl_equiv_mode(access.get(), nullptr) != 0 &&
        (copiedFd >= 0 ? acl_set_fd(copiedFd, access.get())
                       : acl_set_file(copied.c_str(), ACL_TYPE_ACCESS, access.get())) != 0)
        return errno;
    if (!folder)
        return 0;
    // Default ACLs are read and set by path even when descriptors are given, because acl_get_fd
    // and acl_set_fd handle just the access ACL.
    Acl defaults(acl_get_file(source.c_str(), ACL_TYPE_DEFAULT));
    if (!defaults)
        return errno;
    if (acl_entries(defaults.get()) > 0 &&
        acl_set_file(copied.c_str(), ACL_TYPE_DEFAULT, defaults.get()) != 0)
        return errno;
    return 0;
}

// The "user." attributes, the only namespace copied.
int copyUserAttributes(const std::string& source, const std::string& copied, int sourceFd,
                       int copiedFd) {
    const auto list = [&](char* buffer, std::size_t length) {
        return sourceFd >= 0 ? ::flistxattr(sourceFd, buffer, length)
                             : ::llistxattr(source.c_str(), buffer, length);
    };
    const auto get = [&](const char* name, void* buffer, std::size_t length) {
        return sourceFd >= 0 ? ::fgetxattr(sourceFd, name, buffer, length)
                             : ::lgetxattr(source.c_str(), name, buffer, length);
    };
    ssize_t size = list(nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? 0 : errno;
    if (size == 0)
        return 0;
    // The extra byte keeps the buffer from having length zero, which would turn the second call
    // into another size query. A list that outgrows the buffer between the calls fails with
    // ERANGE.
    std::vector<char> names(std::size_t(size) + 1);
    size = list(names.data(), names.size());
    if (size < 0)
        return errno;
    std::vector<char> value;
    // The list is a run of null-terminated names, so each step skips the name and its terminator.
    for (const char* name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t length = get(name, nullptr, 0);
        if (length < 0)
            return errno;
        // An empty value has length 0; with one spare byte the next call still reads it instead of
        // asking for its size again.
        value.resize(std::size_t(length) + 1);
        const ssize_t read = get(name, value.data(), value.size());
        if (read < 0)
            return errno;
        if ((copiedFd >= 0
                 ? ::fsetxattr(copiedFd, name, value.data(), std::size_t(read), 0)
                 : ::lsetxattr(copied.c_str(), name, value.data(), std::size_t(read), 0)) != 0)
            return errno;
    }
    return 0;
}

int copyFlags(const std::string& copied, std::uint32_t current, std::uint32_t wanted,
              int copiedFd) {
    // Equal flags return before the file is opened, so file systems without the flag ioctls cause
    // no error when there is nothing to change.
    if (current == wanted)
        return 0;
    UniqueFd opened;
    if (copiedFd < 0) {
        opened = UniqueFd(::open(copied.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!opened)
            return errno;
        copiedFd = opened.get();
    }
    int flags = 0;
    if (::ioctl(copiedFd, FS_IOC_GETFLAGS, &flags) != 0)
        return errno;
    // SETFLAGS replaces the whole flag word, so the flags outside keptFlags are carried over from
    // the value just read.
    flags = int((std::uint32_t(flags) & ~keptFlags) | wanted);
    return ::ioctl(copiedFd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

} // namespace

// Ties the constant callers use to the kernel's values, so a mismatch stops the build.
static_assert(lockingFlags == (FS_IMMUTABLE_FL | FS_APPEND_FL));

int setLockingFlags(const std::string& path, std::uint32_t flags) {
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!opened)
        return errno;
    int current = 0;
    if (::ioctl(opened.get(), FS_IOC_GETFLAGS, &current) != 0)
        return errno;
    // Replaces the two locking flags and keeps the rest. With current flags 0x50 (immutable and
    // no-dump) and 0x20 (append) requested, 0x50 without 0x30 is 0x40, and the result is 0x60.
    const int wanted = int((std::uint32_t(current) & ~lockingFlags) | (flags & lockingFlags));
    if (wanted == current)
        return 0;
    return ::ioctl(opened.get(), FS_IOC_SETFLAGS, &wanted) == 0 ? 0 : errno;
}

// Asks the file system to share the source's blocks with the destination. False covers every
// failure, including file systems that cannot clone or two files on different ones.
bool cloneData(int source, int destination) noexcept {
    return ::ioctl(destination, FICLONE, source) == 0;
}

namespace {

StreamCopy::Chunk readChunk(int source, off_t offset, char* buffer, std::size_t length) {
    ssize_t read = 0;
    do
        read = ::pread(source, buffer, length, offset);
    while (read < 0 && errno == EINTR);
    // End of file gives zero bytes and no error. The last field is true for a failed read alone,
    // which lets a caller tell a source error from a destination error.
    if (read <= 0)
        return {0, read < 0 ? errno : 0, read < 0};
    return {read, 0, false};
}

// All of the bytes, or how many were written before the error.
StreamCopy::Chunk writeChunk(int destination, off_t offset, const char* bytes, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t step =
            ::pwrite(destination, bytes + written, length - written, offset + off_t(written));
        if (step < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is reported as EIO, since retrying it could loop forever.
        // The count still tells how many bytes reached the file before the error.
        if (step <= 0)
            return {ssize_t(written), step < 0 ? errno : EIO, false};
        written += std::size_t(step);
    }
    return {ssize_t(length), 0, false};
}

StreamCopy::Chunk copyChunkThrough(int source, int destination, off_t offset, char* buffer,
                                   std::size_t length) {
    const auto read = readChunk(source, offset, buffer, length);
    if (read.bytes <= 0)
        return read;
    // Writes what was actually read, which near the end of the file can be less than the length
    // asked for.
    return writeChunk(destination, offset, buffer, std::size_t(read.bytes));
}

} // namespace

// Large enough that the disk gets long runs, small enough that it starts early.
constexpr off_t writebackBytes = off_t(8) << 20;

StreamCopy::Chunk StreamCopy::written(off_t offset, Chunk chunk) {
    if (chunk.bytes <= 0)
        return chunk;
    // Keeps one range from the lowest to the highest offset written since the last writeback, with
    // -1 meaning none. Writes out of order widen it over any gap between them. Two writes of 4 MiB
    // at offsets 0 and 4 MiB make it span 8 MiB, which starts the writeback.
    if (unsentFrom_ < 0 || offset < unsentFrom_)
        unsentFrom_ = offset;
    unsentTo_ = std::max(unsentTo_, offset + off_t(chunk.bytes));
    if (unsentTo_ - unsentFrom_ >= writebackBytes)
        startWriteback();
    return chunk;
}

// Starts writing the dirty pages of the range without waiting for them to finish, so it gives no
// promise that the data is on disk. The result is ignored because this affects just the timing.
// Resetting the range lets the next write begin a new one.
void StreamCopy::startWriteback() {
    if (unsentFrom_ < 0)
        return;
    ::sync_file_range(destination_, unsentFrom_, unsentTo_ - unsentFrom_, SYNC_FILE_RANGE_WRITE);
    unsentFrom_ = -1;
    unsentTo_ = 0;
}

StreamCopy::Chunk StreamCopy::buffered(off_t offset, std::size_t length) {
    // The buffer grows to the largest chunk asked for, so a small file clears no whole chunk.
    length = std::min(length, copyChunkBytes);
    // The buffer is kept between calls and never shrinks here, so later chunks of the same size or
    // less need no allocation.
    if (buffer_.size() < length)
        buffer_.resize(length);
    return written(offset, copyChunkThrough(source_, destination_, offset, buffer_.data(), length));
}

// Reads at most copyChunkBytes however large the buffer is, so the caller must go by the returned
// count. It changes no state, unlike writeFrom, which also feeds the writeback range.
StreamCopy::Chunk StreamCopy::readInto(off_t offset, std::span<std::uint8_t> buffer) {
    return readChunk(source_, offset, reinterpret_cast<char*>(buffer.data()),
                     std::min(buffer.size(), copyChunkBytes));
}

StreamCopy::Chunk StreamCopy::writeFrom(off_t offset, std::span<const std::uint8_t> bytes) {
    return written(offset, writeChunk(destination_, offset,
                                      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

StreamCopy::Chunk StreamCopy::copy(off_t offset, std::size_t length) {
    length = std::min(length, copyChunkBytes);
    // The loop repeats on an interrupted call and ends once ranged_ is cleared. That setting lasts
    // for the object, so later chunks go straight to the buffer.
    while (ranged_) {
        // The call advances these copies instead of the descriptors' own file positions, and they
        // start afresh at each retry. Fewer bytes than asked may be copied, so the caller
        // continues from the returned count.
        loff_t in = offset, out = offset;
        const ssize_t copied = ::copy_file_range(source_, &in, destination_, &out, length, 0);
        if (copied >= 0)
            return written(offset, {copied, 0, false});
        if (errno == EINTR)
            continue;
        // Unsupported between these files, or an error whose side only a plain read and
        // write can tell: the rest goes through the buffer.
        ranged_ = false;
    }
    return buffered(offset, length);
}

// Compares whole chunks, so the answer is either length or the start of the first chunk that
// differs or reads short. If the files differ anywhere in the second chunk, the result is
// copyChunkBytes, even when some of that chunk matches. A read error gives -1.
off_t StreamCopy::equalPrefix(off_t length) {
    const std::size_t buffer = std::size_t(std::min<off_t>(length, off_t(copyChunkBytes)));
    std::vector<char> staged(buffer), original(buffer);
    off_t offset = 0;
    while (offset < length) {
        const std::size_t want = std::size_t(std::min<off_t>(length - offset, copyChunkBytes));
        const ssize_t a = ::pread(destination_, staged.data(), want, offset);
        const ssize_t b = ::pread(source_, original.data(), want, offset);
        if (a < 0 || b < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (a != ssize_t(want) || b != ssize_t(want) ||
            std::memcmp(staged.data(), original.data(), want) != 0)
            break;
        offset += off_t(want);
    }
    return offset;
}

std::optional<ItemStatus> itemStatus(const std::string& path, int fd) {
    struct statx status {};
    // With a descriptor the empty path makes statx describe the open file. By path, a symbolic
    // link is described itself and not its target. On failure errno is left for the caller, which
    // copyMetadata reads.
    const int failed =
        fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status)
                : ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status);
    if (failed != 0)
        return std::nullopt;
    return ItemStatus{statRecord(status), keptFlagsOf(status)};
}

std::vector<MetadataFailure> copyMetadata(const std::string& source, const std::string& copied,
                                          int sourceFd, int copiedFd) {
    const auto original = itemStatus(source, sourceFd);
    if (!original)
        return {{"copying native metadata", errno}};
    const auto current = itemStatus(copied, copiedFd);
    if (!current)
        return {{"copying native metadata", errno}};
    return copyMetadata(source, copied, *original, *current, sourceFd, copiedFd);
}

std::vector<MetadataFailure> copyMetadata(const std::string& source, const std::string& copied,
                                          const ItemStatus& original, const ItemStatus& current,
                                          int sourceFd, int copiedFd,
                                          const PreservedMetadata* known) {
    // Each step runs even when an earlier one failed, so the list can hold several entries; an
    // empty list means that no failure was recorded.
    std::vector<MetadataFailure> failures;
    // Zero is ignored, so the helpers' results can be passed in directly.
    const auto fail = [&](int error, const char* operation = "copying native metadata") {
        if (error)
            failures.push_back({operation, error});
    };
    const struct stat& status = original.status;
    const bool link = S_ISLNK(status.st_mode);
    const bool folder = S_ISDIR(status.st_mode);
    // Only root may give an item away; another user keeps the copy as their own, which the
    // metadata check reports.
    const bool owned =
        current.status.st_uid != status.st_uid || current.status.st_gid != status.st_gid;
    if (owned &&
        (copiedFd >= 0 ? ::fchown(copiedFd, status.st_uid, status.st_gid)
                       : ::lchown(copied.c_str(), status.st_uid, status.st_gid)) != 0 &&
        errno != EPERM)
        fail(errno);
    // A link gets its owner and times alone. chmod and the ACL calls by path would follow it and
    // change the target.
    if (!link) {
        // Writing attributes takes write access, which a read-only mode would take from a
        // user's copy: they come before the mode.
        fail(copyUserAttributes(source, copied, sourceFd, copiedFd));
        // A copy created with its mode already keeps it, unless the change of owner cleared
        // its set-user and set-group bits.
        if ((owned || (current.status.st_mode & 07777) != (status.st_mode & 07777)) &&
            (copiedFd >= 0 ? ::fchmod(copiedFd, status.st_mode & 07777)
                           : ::chmod(copied.c_str(), status.st_mode & 07777)) != 0)
            fail(errno);
        // No ACL text: the source's ACL, if any, says no more than its mode bits.
        if (!known || !known->acl.empty())
            fail(copyAcl(source, copied, folder, sourceFd, copiedFd));
    }
    // Set after the steps above, with the nanoseconds statx returned. A link's own times are
    // changed, not those of its target.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if ((copiedFd >= 0 ? ::futimens(copiedFd, times)
                       : ::utimensat(AT_FDCWD, copied.c_str(), times, AT_SYMLINK_NOFOLLOW)) != 0)
        fail(errno);
    // Owner, mode, ACL, attributes and times leave the flags as they were read.
    if (!link)
        fail(copyFlags(copied, current.flags & ~lockingFlags, original.flags & ~lockingFlags,
                       copiedFd),
             "preserving file flags");
    // The locking flags were masked out of both sides above: a source with 0x50 (immutable and
    // no-dump) asks for 0x40 here. An immutable copy would refuse further changes, so
    // setLockingFlags has to come after them.
    return failures;
}

std::optional<PreservedMetadata> preservedMetadata(const std::string& path, int fd) {
    const auto status = itemStatus(path, fd);
    if (!status)
        return std::nullopt;
    return preservedMetadata(path, fd, *status);
}

std::optional<PreservedMetadata> preservedMetadata(const std::string& path, int fd,
                                                   const ItemStatus& status) {
    PreservedMetadata metadata;
    metadata.owner = status.status.st_uid;
    metadata.group = status.status.st_gid;
    // A link is recorded by owner and group alone, matching what copyMetadata applies to it.
    if (S_ISLNK(status.status.st_mode))
        return metadata;
    const bool folder = S_ISDIR(status.status.st_mode);
    // A folder's ACLs are read by path, as the descriptor route serves regular files.
    auto acl = extendedAcl(path, folder, folder ? -1 : fd);
    if (!acl)
        return std::nullopt;
    metadata.flags = status.flags;
    metadata.acl = std::move(*acl);
    return metadata;
}

// Takes the null-separated form that listxattr returns. Names outside "user." are skipped, even
// when repeated, but a repeated "user." name rejects the whole list.
std::optional<std::set<std::string>> userAttributeNames(std::string_view list) {
    std::set<std::string> names;
    while (!list.empty()) {
        const std::string name(list.substr(0, list.find('\0')));
        // For "user.a" and its terminator this drops 7 bytes. When the last name has no
        // terminator, the minimum keeps the removal inside the view.
        list.remove_prefix(std::min(list.size(), name.size() + 1));
        if (name.starts_with("user.") && !names.insert(name).second)
            return std::nullopt;
    }
    return names;
}

std::vector<std::string> metadataDifferences(OwnershipAndFlags expected, OwnershipAndFlags found,
                                             bool aclDiffers) {
    std::vector<std::string> result;
    if (expected.owner != found.owner)
        result.push_back("Owner (UID): expected " + std::to_string(expected.owner) + ", found " +
                         std::to_string(found.owner) + ".");
    if (expected.group != found.group)
        result.push_back("Group (GID): expected " + std::to_string(expected.group) + ", found " +
                         std::to_string(found.group) + ".");
    if (expected.flags != found.flags) {
        // Two values of at most eight hex digits make a text of up to 50 characters plus the
        // terminator, so 64 bytes suffice.
        char text[64];
        std::snprintf(text, sizeof text, "File flags: expected 0x%X, found 0x%X.", expected.flags,
                      found.flags);
        result.emplace_back(text);
    }
    if (aclDiffers)
        result.emplace_back("Access control list (ACL) differs from the original.");
    return result;
}

// This object holds the expected values and the argument the found ones. ACLs are compared as
// text, and an empty result means that nothing differs.
std::vector<std::string> PreservedMetadata::differences(const PreservedMetadata& found) const {
    return metadataDifferences({owner, group, flags}, {found.owner, found.group, found.flags},
                               acl != found.acl);
}

} // namespace ferrowin::platform
