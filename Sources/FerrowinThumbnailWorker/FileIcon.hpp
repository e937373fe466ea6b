#pragma once
// A file's icon from the freedesktop icon theme, chosen by the entry's type (its status, links
// not followed) and its MIME type from the name alone.

#include <QImage>

#include <string>

namespace ferrowin::thumbnails {

inline constexpr int iconSide = 256;

// The icon drawn over a 256 × 256 transparent square, premultiplied RGBA; a null image when no
// icon of the theme can be drawn.
QImage fileIcon(const std::string& path);

} // namespace ferrowin::thumbnails
