/*
 * Builds the keys under which images are cached and requested, and finds a cached thumbnail for an
 * item whose details are not complete yet. requestVersion supplies the middle part of a
 * thumbnail's key, so a new version leads to a new key and the old image is no longer found.
 * pendingDetailsThumbnail looks in both caches with one key: the stored item must match before the
 * image is used.
 */
#include "Thumbnails/ThumbnailCache.hpp"

#include "Model/PathText.hpp"
#include "Model/Preferences.hpp"

#include <charconv>
#include <cmath>

namespace ferrowin {
namespace {

// 12 becomes "12.0", 12.5 stays as it is, and 1e+30 gets no suffix because its text has an "e";
// infinities and NaN get none either.
std::string shortestDecimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string keyWith(const std::string& path, const std::string& version, bool thumbnail) {
    return path + ":" + version + ":" + (thumbnail ? "true" : "false");
}

} // namespace

std::string ThumbnailCache::requestVersion(const FileItem& item) {
    if (item->thumbnailVersion)
        return *item->thumbnailVersion;
    if (item->metadataVersion)
        return *item->metadataVersion;
    return shortestDecimal(item->modified) + ":" + std::to_string(item->size);
}

std::string ThumbnailCache::key(const FileItem& item, bool thumbnail) {
    // The helper draws an icon from the kind of entry and the name's extension alone: every
    // folder, and every file of one extension, shares one request and one image. A link's icon
    // stays its own.
    if (!thumbnail && !item->isSymlink)
        return item->isDirectory ? std::string("icon:folder")
                                 : "icon:." + std::string(PathText::extension(item->path));
    return keyWith(item->path, requestVersion(item), thumbnail);
}

ThumbnailImage ThumbnailCache::pendingDetailsThumbnail(const FileItem& item,
                                                       const Preferences& preferences) {
    if (item->metadataComplete != false || item->isSymlink || item->isDirectory ||
        !item->metadataVersion || item->metadataVersion->empty() || !item->filesystemDevice)
        return nullptr;
    const std::string key =
        keyWith(item->path, item->thumbnailVersion.value_or(*item->metadataVersion), true);
    const auto details = details_.find(key);
    if (!details)
        return nullptr;
    // For an entry that is no link, source() in ThumbnailSource.cpp uses the metadata version as
    // the thumbnail version, so the cached thumbnail version is compared with the item's metadata
    // version.
    const FileItem& cached = details->item;
    if (cached->isSymlink || cached->metadataVersion != item->metadataVersion ||
        cached->thumbnailVersion != item->metadataVersion ||
        cached->filesystemDevice != item->filesystemDevice || cached->size != item->size ||
        !(cached->modified == item->modified))
        return nullptr;
    // The preferences judge the cached details, but with the item's own location and eligibility
    // wherever it has them.
    FileItem merged = cached;
    if (item->thumbnailLocation)
        merged.edit().thumbnailLocation = item->thumbnailLocation;
    if (item->thumbnailEligible)
        merged.edit().thumbnailEligible = item->thumbnailEligible;
    if (!preferences.allowsThumbnail(merged))
        return nullptr;
    // The two caches evict separately, so the details can outlive the image.
    return images_.find(key).value_or(nullptr);
}

} // namespace ferrowin
