/*
 * Finds the regular file behind a listing entry, following a link to its target, and pairs its
 * path with a version. Both public functions run the same steps and differ only in whether the
 * extension must name an image or a movie.
 */
#include "ThumbnailSources/ThumbnailSource.hpp"

#include "Model/PathText.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

namespace ferrowin {

namespace {

std::optional<ThumbnailSource> source(const std::string& path, bool imagesOnly) {
    struct statx entry {};
    if (platform::fileStatus(path, false, entry) != 0)
        return std::nullopt;
    auto file = resolvedFileSource(path, entry);
    if (!file || !platform::isRegularFile(file->metadata))
        return std::nullopt;
    if (imagesOnly) {
        // The resolved path decides: a link named "a" to "/x/b.png" is judged by "png".
        const auto type = platform::contentTypeForExtension(PathText::extension(file->path));
        if (!type || !(type->image || type->movie))
            return std::nullopt;
    }
    // A link's version is built from both its own status and the target's.
    std::string version =
        platform::isLink(entry) ? thumbnailVersion(entry, *file) : metadataVersion(entry);
    return ThumbnailSource{std::move(file->path), std::move(version)};
}

} // namespace

std::optional<ThumbnailSource> thumbnailSource(const std::string& path) {
    return source(path, true);
}

std::optional<ThumbnailSource> previewSource(const std::string& path) {
    return source(path, false);
}

} // namespace ferrowin
