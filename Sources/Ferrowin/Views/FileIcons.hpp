#pragma once
// The image a cell shows until the real icon or thumbnail arrives: the freedesktop theme icon
// of the item's content type, chosen from its kind and name alone (never by reading the file).
// And an answered image as an icon.

#include "Model/FileItem.hpp"
#include "Thumbnails/ThumbnailCache.hpp"

#include <QIcon>

namespace ferrowin {

QIcon placeholderIcon(const FileItem& item);
QIcon thumbnailIcon(const ThumbnailImage& image);

} // namespace ferrowin
