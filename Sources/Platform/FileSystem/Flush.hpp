#pragma once
// Forcing an item or a folder entry to stable storage. Both calls return 0, or -1 with the
// reason in errno, so that callers can read the tolerated failures by name.

namespace ferrowin::platform {

// Opens the item to flush it: read-only, non-blocking, without following a final link.
int openForFlush(const char* path) noexcept;
// One fsync of the descriptor; EINTR is left to the caller, which retries.
int flushDescriptor(int fd) noexcept;
// Opens and flushes, retrying EINTR; 0 or the errno value.
int flushPath(const char* path) noexcept;
// Puts everything written on the volume of the folder on stable storage (one syncfs): many new
// items at once, where a flush of each would cost a flush of the volume's journal apiece.
// 0 or the errno value.
int flushVolume(const char* folder) noexcept;

// A folder on a volume that cannot flush folder entries.
inline bool folderFlushUnsupported(int error) noexcept;
// The user may not open or flush the item.
inline bool flushRefused(int error) noexcept;

} // namespace ferrowin::platform

#include <cerrno>

inline bool ferrowin::platform::folderFlushUnsupported(int error) noexcept {
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}
inline bool ferrowin::platform::flushRefused(int error) noexcept {
    return error == EACCES || error == EPERM;
}
