/*
 * Asks statvfs for the blocks left to ordinary users; f_bavail counts in units of f_frsize, hence
 * that block size.
 */
#include "Platform/FileSystemSpace/FileSystemSpace.hpp"

#include <sys/statvfs.h>

namespace ferrowin::platform {

std::optional<AvailableBlocks> availableBlocks(const std::string& path) noexcept {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0)
        return std::nullopt;
    return AvailableBlocks{volume.f_bavail, volume.f_frsize};
}

} // namespace ferrowin::platform
