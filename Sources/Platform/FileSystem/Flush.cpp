/*
 * Thin wrappers over fsync and syncfs: the single-step calls leave the reason in errno, the path
 * and folder calls open, retry on EINTR and return the errno value.
 */
#include "Platform/FileSystem/Flush.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace ferrowin::platform {

int openForFlush(const char* path) noexcept {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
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

int flushVolume(const char* folder) noexcept {
    UniqueFd fd(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    while (::syncfs(fd.get()) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace ferrowin::platform
