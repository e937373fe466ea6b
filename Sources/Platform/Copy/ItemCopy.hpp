#pragma once
// The copy of one item's data and metadata, in place of clonefile and copyfile: a clone where
// the volume can share extents (FICLONE), else a streamed copy in 1 MiB chunks (copy_file_range,
// read and write where the kernel cannot copy between the two files); metadata carried over
// explicitly in the order owner, mode, ACL, "user." attributes, times, flags, so that a flag
// that freezes the copy comes last.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

inline constexpr std::size_t copyChunkBytes = 1048576;

// Shares all of source's data with destination; false (errno set) where the volume cannot.
bool cloneData(int source, int destination) noexcept;

// One streamed chunk at a time, both descriptors at the same offset. Owns its one buffer.
// Every few MiB copied are handed to the disk as they are written, without waiting for them: the
// flush that makes a large copy durable then finds most of it written, where it would start all
// of it, so the disk works while the copy goes on. A small file is left to the flush, which
// writes many of them together far faster than each on its own.
class StreamCopy {
public:
    struct Chunk {
        ssize_t bytes = 0;     // copied; 0 when the source ended
        int error = 0;         // errno of the failed side
        bool readSide = false; // the error came from reading the source
    };

    StreamCopy(int source, int destination) : source_(source), destination_(destination) {}

    // Copies at most `length` bytes (at most one chunk) at `offset`.
    Chunk copy(off_t offset, std::size_t length);
    // The same in two steps through the caller's buffer, for a caller that must see the data (to
    // hash it) and hands it on as soon as it is read: at most one chunk (at most the buffer's
    // size) read at `offset`, then those bytes written at the same offset. An error of the
    // write names the destination's side.
    Chunk readInto(off_t offset, std::span<std::uint8_t> buffer);
    Chunk writeFrom(off_t offset, std::span<const std::uint8_t> bytes);

    // How many leading bytes, up to `length` and cut to whole chunks, the destination holds
    // equal to the source; -1 with errno when either cannot be read.
    off_t equalPrefix(off_t length);

private:
    Chunk buffered(off_t offset, std::size_t length);
    Chunk written(off_t offset, Chunk chunk);
    // Starts the writeback of what was copied and not yet handed to the disk; never waits for
    // it, and leaves every failure to the flush that follows.
    void startWriteback();

    int source_;
    int destination_;
    bool ranged_ = true;
    std::vector<char> buffer_;
    off_t unsentFrom_ = -1; // the range copied since the last writeback, when any
    off_t unsentTo_ = 0;
};

// One step of the metadata copy that did not succeed.
struct MetadataFailure {
    std::string operation; // "copying native metadata" or "preserving file flags"
    int error = 0;
};

// What one statx tells of an item: its status and its kept flags (FS_IMMUTABLE_FL, FS_APPEND_FL
// and FS_NODUMP_FL only). Read through `fd` when it is open, else by path without following a
// final link; nothing (errno set) when the item cannot be examined.
struct ItemStatus {
    struct stat status {};
    std::uint32_t flags = 0;
};
std::optional<ItemStatus> itemStatus(const std::string& path, int fd = -1);

// Carries the metadata of `source` over to `copied` (neither final link followed). A link gets
// its owner and times only: Linux links have no mode, ACL, "user." attributes or flags. Open
// descriptors of two regular files, when given, are used in place of the paths: the same items
// without a path lookup per step.
std::vector<MetadataFailure> copyMetadata(const std::string& source, const std::string& copied,
                                          int sourceFd = -1, int copiedFd = -1);
struct PreservedMetadata;
// The same from both items' status as just read, so that neither is examined twice; with the
// source's preserved metadata as just read as well, an ACL it does not have is not asked for
// again.
std::vector<MetadataFailure> copyMetadata(const std::string& source, const std::string& copied,
                                          const ItemStatus& original, const ItemStatus& current,
                                          int sourceFd = -1, int copiedFd = -1,
                                          const PreservedMetadata* known = nullptr);

// The flags that stop an item's rename and removal (FS_IMMUTABLE_FL, FS_APPEND_FL): copyMetadata
// leaves them out, so that a staged copy can still be published or discarded; the copy gets
// them once it is in place, through setLockingFlags (0, or the errno of the failure).
inline constexpr std::uint32_t lockingFlags = 0x00000010 | 0x00000020;
int setLockingFlags(const std::string& path, std::uint32_t flags);

// The metadata a copy must share with its original beyond the mode bits.
struct PreservedMetadata {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t flags = 0; // FS_IMMUTABLE_FL, FS_APPEND_FL and FS_NODUMP_FL only
    std::string acl;         // the extended access and default entries in their text form

    bool operator==(const PreservedMetadata&) const = default;
    // One sentence per difference of this (expected) to `found`.
    std::vector<std::string> differences(const PreservedMetadata& found) const;
};

// The sentences of every comparison of copied metadata: one per difference of the expected
// owner, group and file flags to those found, and one when the ACLs differ.
struct OwnershipAndFlags {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t flags = 0;
};
std::vector<std::string> metadataDifferences(OwnershipAndFlags expected, OwnershipAndFlags found,
                                             bool aclDiffers);

// The item's preserved metadata; nothing (errno set) when it cannot be examined. Read through
// `fd` when it is an open descriptor of the regular file at `path`.
std::optional<PreservedMetadata> preservedMetadata(const std::string& path, int fd = -1);
// The same from the item's status as just read: only its ACL is read here.
std::optional<PreservedMetadata> preservedMetadata(const std::string& path, int fd,
                                                   const ItemStatus& status);

// The "user." names, the only attributes a copy carries, of a list as listxattr returns it (each
// name ends in a zero byte); nothing when a name appears twice.
std::optional<std::set<std::string>> userAttributeNames(std::string_view list);

} // namespace ferrowin::platform
