#pragma once
// Renames and links that never replace an existing name, between folder descriptors (O_PATH
// descriptors do). Each call returns 0, or -1 with the reason in errno. A volume that cannot do
// the exclusive form reports EOPNOTSUPP, whatever the kernel said (EINVAL, ENOSYS), so that the
// caller can take its fallback; it must never retry with a plain rename.

namespace ferrowin::platform {

enum class RenameMode {
    noReplace, // fails with EEXIST when the destination name is taken
    exchange,  // swaps two existing items atomically
};

int renameExclusive(int fromFolder, const char* fromName, int toFolder, const char* toName,
                    RenameMode mode) noexcept;

// A hard link of the item itself (a symbolic link is linked, not followed); fails with EEXIST
// when the name is taken.
int linkExclusive(int fromFolder, const char* fromName, int toFolder, const char* toName) noexcept;

// Whether errno after one of the calls above means that the volume lacks the call.
inline bool exclusiveUnsupported(int error) noexcept;

} // namespace ferrowin::platform

#include <cerrno>

inline bool ferrowin::platform::exclusiveUnsupported(int error) noexcept {
    return error == EOPNOTSUPP || error == ENOTSUP;
}
