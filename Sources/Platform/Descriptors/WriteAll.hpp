#pragma once
// The one loop that writes a whole buffer to a descriptor, through short writes and EINTR.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace ferrowin::platform {

// 0 once every byte is written; else the errno of the failed write, or EIO for a write that
// wrote nothing.
inline int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes.remove_prefix(std::size_t(written));
    }
    return 0;
}

} // namespace ferrowin::platform
