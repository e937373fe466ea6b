#pragma once
// The regular file whose thumbnail a listing entry shows, chosen by the entry's name alone
// through the shared MIME table, the same in the general worker and the thumbnail helper.

#include <optional>
#include <string>

namespace ferrowin {

struct ThumbnailSource {
    std::string path;    // the entry itself, or the resolved target of a symbolic link
    std::string version; // the entry's thumbnail version
};

// Nothing unless the entry (or its link's target) is a regular file whose extension names an
// image or a movie type.
std::optional<ThumbnailSource> thumbnailSource(const std::string& path);

// The same for the preview's text: any regular file.
std::optional<ThumbnailSource> previewSource(const std::string& path);

// Either of the two.
using SourceOf = std::optional<ThumbnailSource> (*)(const std::string& path);

} // namespace ferrowin
