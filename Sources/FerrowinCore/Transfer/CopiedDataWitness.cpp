/*
 * Builds and checks proofs that an item still holds what was copied: digests of its bytes and
 * extended attributes, a link's target, its mode, owner, group, flags and ACL. capture fills a
 * witness from the original, verify holds a copy against it, and verifyOriginalFile holds the
 * original against it again. They share the readers file, attributeDigests and preservedMetadata,
 * which throw ServiceError rather than return a partial result. Each check compares the item's
 * version before and after its reads, so the order of status, open, read and status again must be
 * kept. Two digests compare only in the same form, so a check reads a file in the form its record
 * names.
 */
#include "Transfer/CopiedDataWitness.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/AccessControl/AccessControl.hpp"
#include "Platform/Copy/ItemCopy.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"
#include "Transfer/PipelinedSha256.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ferrowin {
namespace {

// Both the largest single read in readAll and the largest extended-attribute value that
// attributeDigests accepts, so changing it also changes which items can be proved.
constexpr std::size_t pieceBytes = 1048576;
constexpr ssize_t nameListLimit = 65536;
constexpr std::size_t aclLimit = 65536;
// A witness records the kept flags as the item copy reads them; the kernel gives these statx
// attributes the values of the matching inode flags, so records written as statx bits still read.
static_assert(STATX_ATTR_IMMUTABLE == FS_IMMUTABLE_FL && STATX_ATTR_APPEND == FS_APPEND_FL &&
              STATX_ATTR_NODUMP == FS_NODUMP_FL);

using Entry = TransferSourceRemoval::Entry;

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and O_NONBLOCK
// keeps it from waiting if a FIFO has taken the file's place. Callers still check the status of
// what was opened.
int openNoFollow(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

std::string hexDigest(const platform::Sha256Digest& digest) {
    return platform::lowerHex(digest);
}

// The "user." names; the empty set on a volume without extended attributes.
std::set<std::string> attributeNames(const std::string& path, int fd) {
    // With a descriptor the names come from the open file, whatever its path now leads to. Without
    // one, the "l" call reads a symbolic link's own attributes and not those of its target.
    const auto list = [&](char* buffer, std::size_t size) {
        return fd >= 0 ? ::flistxattr(fd, buffer, size) : ::llistxattr(path.c_str(), buffer, size);
    };
    const ssize_t size = list(nullptr, 0);
    // Only a volume that does not support attributes counts as having none. Other errors are
    // thrown below, since taking them for an empty set would record a proof that leaves attributes
    // out.
    if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        return {};
    if (size < 0 || size > nameListLimit)
        throw ServiceError("Cannot safely inspect copied extended-attribute names: " + path);
    // Must return before the buffer is made: back() on an empty vector is undefined.
    if (size == 0)
        return {};
    std::vector<char> buffer(std::size_t(size), '\0');
    // The list is a run of names that each end in a zero byte, so a complete one ends in zero. A
    // name added or removed since the size was asked gives another size or an error, and both fail
    // this comparison.
    if (list(buffer.data(), buffer.size()) != size || buffer.back() != '\0')
        throw ServiceError("Extended attributes changed while recording copied data: " + path);
    auto names = platform::userAttributeNames({buffer.data(), buffer.size()});
    if (!names)
        throw ServiceError("Invalid copied extended-attribute names: " + path);
    return std::move(*names);
}

// The whole st_mode recorded in a version signature.
std::optional<std::uint16_t> recordedMode(const std::string& signature, bool exactlyEight) {
    // The mode is the third field, in decimal. For example "33188" is octal 100644, a regular file
    // with permissions 644. Callers that need the full signature ask for exactly eight fields;
    // otherwise three are enough.
    const auto parts = platform::signatureFields(signature);
    if (parts.size() < 3 || (exactlyEight && parts.size() != 8))
        return std::nullopt;
    const std::string& text = parts[2];
    // At most five digits reach stoul, so it cannot throw or overflow.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    // Five digits can still exceed 16 bits: "99999" passes the digit test and is refused here,
    // where the cast below would have cut it to another mode.
    if (value > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(value);
}

std::string version(const struct stat& status) {
    return TransferSourceRemoval::signature(status);
}

std::string identity(const struct stat& status) {
    return platform::identityString(status);
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return std::nullopt;
    // readlink writes no terminating zero and returns the length, so the string is cut to it.
    // Otherwise the target would carry the buffer's trailing zeros and never equal a recorded one.
    target.resize(std::size_t(length));
    return target;
}

std::string readLink(const std::string& path) {
    auto target = linkTarget(path);
    if (!target)
        throw ServiceError("Cannot read the symbolic link: " + std::string(std::strerror(errno)) +
                           "\nItem: " + path);
    return *target;
}

bool sameAttributes(const std::map<std::string, CopiedDataWitness::Digest>& recorded,
                    const std::map<std::string, CopiedDataWitness::Digest>& found, bool exact) {
    // An exact comparison also refuses attributes that were not recorded. With {a} recorded and
    // {a, b} found, exact fails, while the other mode passes as long as a has the same digest.
    if (exact)
        return recorded == found;
    for (const auto& [name, digest] : recorded) {
        const auto at = found.find(name);
        if (at == found.end() || !(at->second == digest))
            return false;
    }
    return true;
}

// Each line gets a newline before it, so the result can be put straight after a path in a message,
// and no lines add nothing.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += "\n" + line;
    return text;
}

// Exactly `bytes` bytes of the open file from its start, handed to `sha` piece by piece.
template <typename Hash>
void readAll(int fd, std::int64_t bytes, const CopiedDataWitness::Progress& progress, Hash& sha) {
    // One piece per thread, kept between files and never cleared: every byte hashed is read first.
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[pieceBytes]);
    std::int64_t offset = 0;
    while (offset < bytes) {
        // The last piece is cut to what is left: 2.5 MiB is asked for as 1 MiB, 1 MiB and 0.5 MiB.
        // Bytes past the given length are never hashed.
        const std::size_t want = std::size_t(std::min<std::int64_t>(bytes - offset, pieceBytes));
        const ssize_t read = ::pread(fd, buffer.get(), want, off_t(offset));
        if (read < 0 && errno == EINTR)
            continue;
        // Zero means that the file ends before the expected length. That is an error, since a
        // digest of fewer bytes would otherwise be stored with the full length.
        if (read <= 0)
            throw ServiceError("Cannot read the complete copied-data proof");
        // A read may return less than was asked. Only those bytes are hashed and the offset moves
        // by as many, so the digest does not depend on how the reads were split.
        sha.update({buffer.get(), std::size_t(read)});
        offset += read;
        if (progress)
            progress();
    }
}

// The "sparse" form of a file's bytes: blocks a hole covers are known zero without a read; the
// others are read, and fed as zero blocks when they hold only zeros.
void readSparse(int fd, std::int64_t bytes, const CopiedDataWitness::Progress& progress,
                platform::Sha256& sha) {
    // The block size is part of the "sparse" form: each block adds its own marker to the hash, so
    // another size would give another digest and records already written would no longer match.
    constexpr std::int64_t block = 1048576;
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block]);
    const std::uint8_t zero = 'Z', data = 'D';
    std::int64_t offset = 0;
    while (offset < bytes) {
        // Gives the offset itself when it lies in data, else the start of the next data. ENXIO
        // means there is none up to the end. After any other error the block is read like data,
        // which costs time but gives the same digest.
        off_t next = ::lseek(fd, off_t(offset), SEEK_DATA);
        // With data starting at 2.5 MiB, two blocks are fed as "Z" unread and the offset stops at
        // 2 MiB. The third block is read whole, the hole in its first half coming back as zeros.
        if (next < 0)
            next = errno == ENXIO ? off_t(bytes) : off_t(offset);
        // Every whole block before the next data is a hole.
        for (; offset + block <= std::int64_t(next) && offset < bytes; offset += block)
            sha.update({&zero, 1});
        // The loop above may step past the end: for 2.5 MiB with the next data at 10 MiB, its
        // third "Z" stands for the last half block and leaves the offset at 3 MiB.
        if (offset >= bytes)
            break;
        const std::size_t want = std::size_t(std::min(bytes - offset, block));
        std::size_t done = 0;
        // Filled completely before it is judged, because the marker speaks for the whole block. A
        // short read taken as a block of its own would add a marker and change the digest.
        while (done < want) {
            const ssize_t read =
                ::pread(fd, buffer.get() + done, want - done, off_t(offset) + off_t(done));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                throw ServiceError("Cannot read the complete copied-data proof");
            done += std::size_t(read);
        }
        // Written zeros get the same marker as a hole, so a copy that filled a hole with zeros, or
        // made one from zeros, still has the digest of its original.
        const bool zeros = std::all_of(buffer.get(), buffer.get() + want,
                                       [](std::uint8_t byte) { return byte == 0; });
        sha.update({zeros ? &zero : &data, 1});
        if (!zeros)
            sha.update({buffer.get(), want});
        offset += std::int64_t(want);
        if (progress)
            progress();
    }
}

} // namespace

CopiedDataWitness::Digest CopiedDataWitness::digest(const std::array<std::uint8_t, 32>& sha256,
                                                    std::int64_t bytes) {
    Digest result;
    result.bytes = bytes;
    result.sha256 = hexDigest(sha256);
    return result;
}

CopiedDataWitness::Digest CopiedDataWitness::file(int fd, std::int64_t bytes,
                                                  const Progress& progress, Hashing hashing,
                                                  const std::optional<std::string>& form) {
    // A negative length would skip the read loops and give the digest of no bytes.
    if (bytes < 0)
        throw ServiceError("Invalid copied-data length");
    if (form) {
        // An unknown form is refused and not read as plain bytes: that digest would follow another
        // rule than the recorded one, and the mismatch would look like changed data.
        if (*form != Digest::sparseForm)
            throw ServiceError("The copied-data proof has an unknown form");
        platform::Sha256 sha;
        readSparse(fd, bytes, progress, sha);
        // The length must be kept beside the hash here. Holes of 2.5 MiB and of 3 MiB both hash as
        // "ZZZ", and only the byte count tells them apart. The hashing choice has no effect on
        // this form.
        auto result = digest(sha.finish(), bytes);
        result.form = form;
        return result;
    }
    // The choice decides only which hasher readAll feeds. Both results are marked as the plain
    // form, so either may be compared with the other.
    if (hashing == Hashing::pipelined) {
        PipelinedSha256 sha(bytes);
        readAll(fd, bytes, progress, sha);
        return digest(sha.finish(), bytes);
    }
    platform::Sha256 sha;
    readAll(fd, bytes, progress, sha);
    return digest(sha.finish(), bytes);
}

CopiedDataWitness::Digest CopiedDataWitness::fileRecord(int fd, std::int64_t bytes,
                                                        const Progress& progress, Hashing hashing) {
    struct stat status {};
    // st_blocks counts units of 512 bytes. A 10 MiB file with 2048 blocks has 1 MiB allocated and
    // is taken as sparse; a file of 1000 bytes with 8 blocks has 4096 and is not. If fstat fails,
    // every byte is read.
    const bool holes = ::fstat(fd, &status) == 0 && status.st_size > 0 &&
                       std::int64_t(status.st_blocks) * 512 < std::int64_t(status.st_size);
    return file(fd, bytes, progress, hashing,
                holes ? std::optional<std::string>(Digest::sparseForm) : std::nullopt);
}

std::map<std::string, CopiedDataWitness::Digest>
CopiedDataWitness::attributeDigests(const std::string& path, int fd, const Progress& progress) {
    // This list is compared with a second one at the end, so that an attribute added or removed
    // while the values were read cannot leave a mixed result.
    const auto names = attributeNames(path, fd);
    std::map<std::string, Digest> result;
    if (names.empty())
        return result;
    const auto size = [&](const std::string& name, void* buffer, std::size_t length) {
        return fd >= 0 ? ::fgetxattr(fd, name.c_str(), buffer, length)
                       : ::lgetxattr(path.c_str(), name.c_str(), buffer, length);
    };
    std::vector<std::uint8_t> buffer;
    for (const auto& name : names) {
        const ssize_t length = size(name, nullptr, 0);
        // Checked before the buffer grows, so one value makes it at most 1 MiB. A negative length
        // also covers an attribute removed since the names were listed.
        if (length < 0 || std::size_t(length) > pieceBytes)
            throw ServiceError("An extended attribute is too large or unavailable for "
                               "copied-data verification: " +
                               path);
        platform::Sha256 sha;
        // An empty value skips the read but is still recorded, with length 0 and the hash of no
        // bytes, so an empty attribute stays distinct from a missing one.
        if (length > 0) {
            // The buffer only grows and may hold the end of an earlier, longer value, so the reads
            // and the hash below go by length and not by its size.
            if (buffer.size() < std::size_t(length))
                buffer.resize(std::size_t(length));
            if (size(name, buffer.data(), std::size_t(length)) != length)
                throw ServiceError(
                    "An extended attribute changed during copied-data verification: " + path);
            sha.update({buffer.data(), std::size_t(length)});
            if (progress)
                progress();
        }
        // A value that grew makes the read above fail, and one that shrank returns less. Asking
        // again also covers the empty value, which was never read, and a change just after the
        // read.
        if (size(name, nullptr, 0) != length)
            throw ServiceError(
                "An extended attribute changed length during copied-data verification: " + path);
        result[name] = digest(sha.finish(), length);
    }
    if (attributeNames(path, fd) != names)
        throw ServiceError("Extended-attribute names changed during copied-data verification: " +
                           path);
    return result;
}

CopiedDataWitness::Metadata CopiedDataWitness::preservedMetadata(const std::string& path, int fd,
                                                                 const Progress& progress) {
    if (progress)
        progress();
    const auto observed = platform::itemStatus(path, fd);
    if (!observed)
        throw ServiceError("Cannot inspect copied metadata: " + path);
    // Refers into `observed`, which has to outlive the second status comparison below.
    const struct stat& first = observed->status;
    std::string acl;
    // No ACL is read for a symbolic link. Its proof is the digest of an empty text with 0 bytes,
    // the same at capture and at verification.
    if (!S_ISLNK(first.st_mode)) {
        const auto text = platform::aclProofText(path, fd, S_ISDIR(first.st_mode));
        if (!text)
            throw ServiceError("Cannot read copied ACL metadata (errno " + std::to_string(errno) +
                               "): " + path);
        if (text->size() > aclLimit)
            throw ServiceError("The copied ACL is invalid or exceeds the metadata limit: " + path);
        acl = *text;
    }
    // The status and the ACL come from separate calls. Only when the status after the ACL equals
    // the one before it do both describe the same state of the item.
    const auto again = platform::itemStatus(path, fd);
    if (!again || version(again->status) != version(first) ||
        again->status.st_uid != first.st_uid || again->status.st_gid != first.st_gid ||
        again->flags != observed->flags)
        throw ServiceError("The item changed while recording copied metadata: " + path);
    Metadata metadata;
    metadata.owner = first.st_uid;
    metadata.group = first.st_gid;
    metadata.flags = observed->flags;
    metadata.acl =
        digest(platform::sha256({reinterpret_cast<const std::uint8_t*>(acl.data()), acl.size()}),
               std::int64_t(acl.size()));
    return metadata;
}

std::vector<std::string> CopiedDataWitness::Metadata::differences(const Metadata& found) const {
    // Only the ACL's digest is kept, so the comparison can tell that it differs but not which
    // entries do; owner, group and flags are passed with their values.
    return platform::metadataDifferences(
        {owner, group, flags}, {found.owner, found.group, found.flags}, !(acl == found.acl));
}

CopiedDataWitness CopiedDataWitness::capture(const Entry& entry, const Progress& progress,
                                             const std::optional<ReadData>& read, Hashing hashing) {
    const std::string& path = entry.path;
    if (progress)
        progress();
    struct stat status {};
    // The entry was taken earlier, so the item must still be at its signature. Otherwise the
    // witness would pair that signature with newer data.
    if (::lstat(path.c_str(), &status) != 0 || version(status) != entry.signature)
        throw ServiceError("An archive input changed before its data was recorded: " + path);
    CopiedDataWitness witness;
    witness.source = entry.path;
    witness.signature = entry.signature;
    if (S_ISREG(status.st_mode)) {
        platform::UniqueFd fd(openNoFollow(path));
        if (!fd)
            throw ServiceError("Cannot read the archive input: " + path);
        struct stat opened {};
        // The name may have come to lead to another file between lstat and open, so the open file
        // is checked itself. The reads below go through this descriptor.
        if (::fstat(fd.get(), &opened) != 0 || version(opened) != entry.signature)
            throw ServiceError("The opened archive input changed: " + path);
        // An earlier digest counts only if the open file is at the version it was read at.
        // Otherwise the file is read now, in the form fileRecord picks for it.
        witness.data = read && read->version == version(opened)
                           ? read->digest
                           : fileRecord(fd.get(), opened.st_size, progress, hashing);
        witness.attributes = attributeDigests(path, fd.get(), progress);
        witness.metadata = preservedMetadata(path, fd.get(), progress);
        // Taken after the data, attributes and metadata, so that one comparison covers all three
        // reads.
        if (::fstat(fd.get(), &opened) != 0 || version(opened) != entry.signature)
            throw ServiceError("The archive input changed while reading its data: " + path);
    } else if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
        if (S_ISLNK(status.st_mode))
            witness.link = readLink(path);
        // No descriptor is opened for folders and links: -1 makes both readers go by the path. A
        // folder's witness has neither data nor link, which verify relies on.
        witness.attributes = attributeDigests(path, -1, progress);
        witness.metadata = preservedMetadata(path, -1, progress);
    } else {
        throw ServiceError("This item cannot be recorded as an archive input: " + path);
    }
    struct stat after {
    }, parent{};
    // The descriptor says nothing about the name, so the path must still lead to the recorded
    // version. The parent is looked up with stat, which follows a link, and must be the folder
    // noted in the entry.
    if (::lstat(path.c_str(), &after) != 0 || version(after) != entry.signature ||
        ::stat(Checkpoint::parentPath(path).c_str(), &parent) != 0 ||
        identity(parent) != entry.parentIdentity)
        throw ServiceError("The archive input or its parent changed while recording data: " + path);
    return witness;
}

void CopiedDataWitness::verify(const std::string& path, const Entry& entry, bool exactAttributes,
                               std::optional<std::uint16_t> approvedPermissions,
                               const Progress& progress, const std::optional<ReadData>& read,
                               Hashing hashing) const {
    // The witness is tied to its original by path and signature. `path` is the copy and may lie
    // elsewhere, so it is not compared with `source`.
    if (source != entry.path || signature != entry.signature)
        throw ServiceError("The copied-data proof does not match the saved original: " +
                           entry.path);
    struct stat first {};
    if (platform::volumeStatus(path, first) != 0)
        throw ServiceError("The copied item is unavailable: " + path);
    const auto mode = recordedMode(entry.signature, true);
    // Only the type bits are compared here; the permissions follow on their own, because an
    // approved value may replace the recorded ones.
    if (!mode || (first.st_mode & S_IFMT) != (*mode & S_IFMT))
        throw ServiceError("The copied item has a different type: " + path);
    const std::uint16_t expected = approvedPermissions.value_or(*mode);
    // The mask keeps the permission, set-id and sticky bits and drops the type. Recorded 0644
    // against found 0600 leaves 0044, which is refused.
    if (((expected ^ first.st_mode) & 07777) != 0)
        throw ServiceError("The copied item's permissions differ from the saved original: " + path);
    // A witness without metadata passes without this comparison.
    if (metadata) {
        const auto found = preservedMetadata(path, -1, progress);
        const auto differences = metadata->differences(found);
        if (!differences.empty())
            throw ServiceError("Copied metadata differs from its original proof: " + path +
                               joined(differences));
    }
    const auto changedAttributes = [&] {
        return ServiceError("Copied extended data is missing or changed: " + path);
    };
    if (S_ISREG(first.st_mode)) {
        // The size is compared first, so a copy of another length is refused without reading its
        // bytes.
        if (!data || data->bytes != first.st_size || link)
            throw ServiceError("The copied-data proof is incomplete: " + path);
        platform::UniqueFd fd(openNoFollow(path));
        if (!fd)
            throw ServiceError("Cannot open the copied item for verification: " + path);
        struct stat opened {};
        // Runs only as the last operand of the condition below, after fstat has filled `opened`.
        // An earlier digest must also have the recorded form, since plain and sparse digests of
        // the same bytes differ; if not, the file is read again in the recorded form.
        const auto bytesNow = [&] {
            return read && read->version == version(opened) && read->digest.form == data->form
                       ? read->digest
                       : file(fd.get(), data->bytes, progress, hashing, data->form);
        };
        if (::fstat(fd.get(), &opened) != 0 || identity(opened) != identity(first) ||
            !S_ISREG(opened.st_mode) || opened.st_size != data->bytes || !(bytesNow() == *data))
            throw ServiceError("Copied file bytes differ from the copy-time proof: " + path);
        if (!sameAttributes(attributes,
                            CopiedDataWitness::attributeDigests(path, fd.get(), progress),
                            exactAttributes))
            throw changedAttributes();
        // Shows a change of the open file during the data and attribute reads; the lstat at the
        // end covers the name.
        struct stat again {};
        if (::fstat(fd.get(), &again) != 0 || version(again) != version(opened))
            throw changedAttributes();
    } else if (data) {
        throw ServiceError("The copied-data proof has a different item type: " + path);
    } else if (S_ISLNK(first.st_mode)) {
        if (!link || readLink(path) != *link)
            throw ServiceError("The copied symbolic link differs from its proof: " + path);
        if (!sameAttributes(attributes, CopiedDataWitness::attributeDigests(path, -1, progress),
                            exactAttributes))
            throw changedAttributes();
    } else if (S_ISDIR(first.st_mode)) {
        if (link)
            throw ServiceError("The copied folder has an invalid symbolic-link proof: " + path);
        if (!sameAttributes(attributes, CopiedDataWitness::attributeDigests(path, -1, progress),
                            exactAttributes))
            throw changedAttributes();
    } else {
        throw ServiceError("The copied-data proof has a different item type: " + path);
    }
    struct stat last {};
    // Compared with the very first status, so the span covers the metadata check too, which ran
    // before the file was opened.
    if (::lstat(path.c_str(), &last) != 0 || version(last) != version(first))
        throw ServiceError("The copied item changed during verification: " + path);
}

void CopiedDataWitness::verifyOriginalFile(const Entry& entry, const Entry& current,
                                           const Version& reported,
                                           const Progress& progress) const {
    // The caller may supply the function that turns a status into a version. It has to be the one
    // `current.signature` was made with, or no status can match.
    const Version versionOf = reported ? reported : Version(version);
    const auto mode = recordedMode(entry.signature, false);
    // The signature in `entry` may differ from the one in `current`, but path, identity and parent
    // may not. Requiring data and no link limits this check to regular files.
    if (source != entry.path || signature != entry.signature || current.path != entry.path ||
        current.identity != entry.identity || current.parentIdentity != entry.parentIdentity ||
        !data || link || !mode)
        throw ServiceError("The original file has no matching immutable copy-time data proof");
    const std::string& path = entry.path;
    const std::string parentPath = Checkpoint::parentPath(path);
    // The version is compared with `current`, but the whole mode, type included, with the one
    // recorded at copy time. A change of permissions since then is therefore refused even if
    // `current` already shows it.
    const auto matches = [&](const struct stat& status) {
        return identity(status) == current.identity && status.st_mode == *mode &&
               versionOf(status) == current.signature;
    };
    const auto parentMatches = [&] {
        struct stat parent {};
        return ::stat(parentPath.c_str(), &parent) == 0 &&
               identity(parent) == current.parentIdentity;
    };
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !matches(named) || !parentMatches())
        throw ServiceError("The original file or parent changed before data verification: " + path);
    platform::UniqueFd fd(openNoFollow(path));
    if (!fd)
        throw ServiceError("Cannot open the original file for move cleanup (errno " +
                           std::to_string(errno) + "): " + path);
    struct stat opened {};
    // Applies the same test to the open file as to the name, so both are known to be the same item
    // before its bytes are read.
    if (::fstat(fd.get(), &opened) != 0 || !matches(opened) || opened.st_size != data->bytes)
        throw ServiceError("The opened original file changed before data verification: " + path);
    // Cached pages are dropped first, so that the bytes proved are read from the volume.
    if (const int error = ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED))
        throw ServiceError("Cannot read uncached original data for move cleanup: " +
                           std::string(std::strerror(error)) + " (errno " + std::to_string(error) +
                           ").\nItem: " + path);
    if (!(file(fd.get(), data->bytes, progress, Hashing::sequential, data->form) == *data))
        throw ServiceError(
            "Original file bytes differ from their copy-time proof. The original has been kept: " +
            path);
    // file() stops at the recorded length and would not notice bytes after it. One byte is asked
    // for at that offset: 0 means the file ends there, 1 that it is longer, and a negative result
    // is an error; only 0 passes.
    char extra = 0;
    ssize_t beyond = 0;
    do
        beyond = ::pread(fd.get(), &extra, 1, off_t(data->bytes));
    while (beyond < 0 && errno == EINTR);
    if (beyond != 0)
        throw ServiceError("Original file length changed or its end cannot be verified. The "
                           "original has been kept: " +
                           path);
    // Compared exactly, with no option to allow more: an attribute added to the original since the
    // copy also stops the cleanup.
    if (CopiedDataWitness::attributeDigests(path, fd.get(), progress) != attributes)
        throw ServiceError("Original extended data changed after copying: " + path);
    if (metadata) {
        const auto differences = metadata->differences(preservedMetadata(path, fd.get(), progress));
        if (!differences.empty())
            throw ServiceError("Original metadata changed after copying: " + path +
                               joined(differences));
    }
    struct stat last {
    }, lastNamed{};
    // Checks the open file, the name and the parent once more after all reads. The open file alone
    // would not show that the name now leads to another item.
    if (::fstat(fd.get(), &last) != 0 || !matches(last) || last.st_size != data->bytes ||
        ::lstat(path.c_str(), &lastNamed) != 0 || !matches(lastNamed) || !parentMatches())
        throw ServiceError("The original file or parent changed during data verification: " + path);
}

} // namespace ferrowin
