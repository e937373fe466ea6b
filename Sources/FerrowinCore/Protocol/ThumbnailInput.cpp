/*
 * Bounds the fields of a thumbnail input and throws ServiceError when one is out of range.
 */
#include "Protocol/ThumbnailInput.hpp"

#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

bool sizedBetween(std::size_t size, std::size_t least, std::size_t most) {
    return size >= least && size <= most;
}

} // namespace

// A least size of 1 makes empty versions and bookmarks fail. The path must be absolute, hold no
// NUL and take at most 4096 bytes.
void ThumbnailInput::validate() const {
    const bool valid = sizedBetween(version.size(), 1, 16384) &&
                       sizedBetween(resourceVersion.size(), 1, 1024) &&
                       sourcePath.starts_with('/') && sourcePath.size() <= 4096 &&
                       sourcePath.find('\0') == std::string::npos &&
                       sizedBetween(bookmark.size(), 1, maximumBookmarkBytes);
    if (!valid)
        throw ServiceError("The thumbnail input capability is invalid.");
}

} // namespace ferrowin
