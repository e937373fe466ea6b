#pragma once
// The one loop that reads a descriptor to its end, through short reads and EINTR.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>

namespace ferrowin::platform {

// Appends what is left of the descriptor to `bytes`. 0 at its end; else the errno of the failed
// read, or EFBIG as soon as `bytes` holds more than `limit`.
inline int readAll(int fd, std::string& bytes,
                   std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        bytes.append(buffer, std::size_t(got));
        if (bytes.size() > limit)
            return EFBIG;
    }
}

} // namespace ferrowin::platform
