#pragma once
// The durable small records of batch rename and grouping: a record reaches its path whole
// through an atomic write and is then flushed with the folders that name it, and a record is
// read back only when it is a regular file within its size limit.

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowin::recovery {

inline constexpr std::int64_t maximumRecordBytes = 1'048'576;

// Writes the bytes atomically over `path`; a failed write throws std::system_error and leaves
// the old content.
void writeAtomically(const std::string& path, std::string_view bytes);
// Opens the path read-only without following a final link (a folder when `folder`) and flushes
// it; throws ServiceError `openFailure` or `flushFailure`.
void flush(const std::string& path, bool folder, const char* openFailure, const char* flushFailure);
// The whole file, when lstat shows a regular file of at most `limit` bytes; otherwise throws
// ServiceError `invalid`.
std::string readLimited(const std::string& path, std::int64_t limit, const char* invalid);
// Whether something is at the path, a final link followed (a dangling link is nothing).
bool existsFollowing(const std::string& path) noexcept;
// Reads a whole file without a size check; throws std::system_error.
std::string readWhole(const std::string& path);

} // namespace ferrowin::recovery
