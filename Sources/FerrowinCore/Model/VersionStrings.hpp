#pragma once
// The one fingerprint of a file's state that the whole system compares, and the version under
// which a listing entry's thumbnail is requested, cached and remembered. Never fail, never read
// file contents.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ferrowin {

// The file flags that are recorded: the statx attributes immutable, append-only and no-dump.
std::uint64_t recordedFileFlags(const struct statx& status);

// Eleven decimal numbers joined by ":": device, inode, mode, owner, group, flags, size,
// modification seconds and nanoseconds, status-change seconds and nanoseconds.
std::string metadataVersion(const struct statx& status);

// The regular file a listing entry's thumbnail is made from: the entry itself, or the fully
// resolved target of a symbolic link with its status.
struct ResolvedFileSource {
    std::string path;
    struct statx metadata;
};

// The entry's metadata version; for a symbolic link followed by "=>", the byte count of the
// source path, ":", the path, ":" and the source's metadata version.
std::string thumbnailVersion(const struct statx& entry, const ResolvedFileSource& source);

} // namespace ferrowin
