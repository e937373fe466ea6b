#include "Platform/FileSystem/Flush.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace ferrowin::platform {

int openForFlush(const char* path) noexcept {
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

int flushDescriptor(int fd) noexcept {
    return ::fsync(fd);
}

int flushPath(const char* path) noexcept {
    UniqueFd fd(openForFlush(path));
    if (!fd)
        return errno;
    while (flushDescriptor(fd.get()) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace ferrowin::platform
