#pragma once
// The SHA-256 of exactly the file version the user saw: the file is reached through its parent
// folder's descriptor, and before the first byte, before every chunk and after the last one the
// folder, the name and the open file are proved again to be the recorded ones. Any difference
// ends with ChecksumFailure::changed; no digest of a file that changed while it was read leaves.

#include "Model/Checksum.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ferrowin::FileChecksum {

inline constexpr std::size_t chunkBytes = 262144;

using Cancelled = std::function<bool()>;
using Progress = std::function<void(const ChecksumReply&)>;
using Boundary = std::function<void(std::int64_t bytesRead)>;

// "<device>:<inode>:<mode & S_IFMT>", the form of every identity in a ChecksumInput.
std::string typedIdentity(const struct statx& status);
// The version fields of one status record.
ChecksumVersion version(const struct statx& status);

// Hashes the file at path if it is still the one `input` names. Throws ChecksumError for every
// refusal of its own; an error thrown by progress or boundary passes on unchanged. Progress
// comes once at 0 bytes, then at most every 0.25 s right after a chunk.
ChecksumReply calculate(const std::string& path, const ChecksumInput& input,
                        const Cancelled& cancelled, const Progress& progress,
                        const Boundary& boundary);

} // namespace ferrowin::FileChecksum
