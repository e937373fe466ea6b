/*
 * Decides whether an item may have a thumbnail, ruling it out by switches, kind, size and then
 * location.
 */
#include "Model/Preferences.hpp"

#include "Model/ThumbnailLocation.hpp"

#include <algorithm>

namespace ferrowin {

bool Preferences::allowsThumbnail(const FileItem& item) const {
    const FileItemFields& f = item.fields();
    if (!thumbnails || f.metadataComplete == false || f.thumbnailEligible == false)
        return false;
    if (f.isDirectory && f.isPackage != true)
        return false;
    std::int64_t size;
    if (f.isSymlink) {
        // A link needs thumbnailSize and a non-empty thumbnailVersion; its plain size is no
        // fallback, as it is for other items.
        if (!f.thumbnailSize || !f.thumbnailVersion || f.thumbnailVersion->empty())
            return false;
        size = *f.thumbnailSize;
    } else {
        size = f.thumbnailSize.value_or(f.size);
    }
    constexpr std::int64_t mebibyte = 1048576;
    // Clamped before multiplying: 0 counts as 1 and 5000 as 1024, so the product cannot overflow.
    const std::int64_t limit =
        !thumbnailLimitMB ? 10 * mebibyte
                          : std::clamp<std::int64_t>(*thumbnailLimitMB, 1, 1024) * mebibyte;
    if (size < 0 || size > limit)
        return false;
    if (!f.thumbnailLocation)
        return false;
    switch (*f.thumbnailLocation) {
    case ThumbnailLocation::local:
        // An absent setting differs from false and so allows; the network case compares with true,
        // so absence refuses.
        return localThumbnails != false;
    case ThumbnailLocation::external:
        return externalThumbnails != false;
    case ThumbnailLocation::network:
        return networkThumbnails == true;
    }
    return false;
}

} // namespace ferrowin
