// Images through Qt's readers: JPEG is decoded at the smallest DCT scale that still covers the
// box, so a large photo is never decoded at full size.

#include "FerrowinThumbnailWorker/Decoding.hpp"
#include "FerrowinThumbnailWorker/GuiPlatform.hpp"

#include <QFile>
#include <QImageReader>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

namespace ferrowin::thumbnails {
namespace {

// The formats a thumbnail may come from: Qt's own and the plugins of the image-format and SVG
// packages that read still images.
bool allowedFormat(const QByteArray& format) {
    static constexpr std::array allowed{"png",  "jpeg", "jpg", "gif", "bmp", "webp", "svg",
                                        "svgz", "tiff", "tif", "tga", "ico", "icns", "pbm",
                                        "pgm",  "ppm",  "xbm", "xpm", "wbmp"};
    for (const char* name : allowed)
        if (format == name)
            return true;
    return false;
}

// Qt's name of the format a MIME type denotes, for the formats of the allow-list; empty for
// any other type. Asking Qt itself would load every plugin.
QByteArray formatOfType(const std::string& type) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 17> formats{{
        {"image/jpeg", "jpeg"},
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/bmp", "bmp"},
        {"image/webp", "webp"},
        {"image/svg+xml", "svg"},
        {"image/svg+xml-compressed", "svgz"},
        {"image/tiff", "tiff"},
        {"image/x-tga", "tga"},
        {"image/vnd.microsoft.icon", "ico"},
        {"image/x-icns", "icns"},
        {"image/x-portable-bitmap", "pbm"},
        {"image/x-portable-graymap", "pgm"},
        {"image/x-portable-pixmap", "ppm"},
        {"image/x-xbitmap", "xbm"},
        {"image/x-xpixmap", "xpm"},
        {"image/vnd.wap.wbmp", "wbmp"},
    }};
    for (const auto& [mime, format] : formats)
        if (mime == type)
            return format;
    return {};
}

// A reader of the format the type names, which loads that format's plugin alone; when the
// contents are of another format, a reader that asks every plugin in turn, as Qt does without
// a format.
std::unique_ptr<QImageReader> readerFor(QFile& file, const std::string& type) {
    if (const QByteArray named = formatOfType(type); !named.isEmpty()) {
        auto reader = std::make_unique<QImageReader>(&file, named);
        reader->setAutoDetectImageFormat(false);
        if (reader->canRead())
            return reader;
        if (!file.seek(0))
            return nullptr;
    }
    auto reader = std::make_unique<QImageReader>(&file);
    reader->setDecideFormatFromContent(true);
    return reader->canRead() ? std::move(reader) : nullptr;
}

} // namespace

QImage decodeWithQt(const DecodeRequest& request, const std::string& type) {
    QFile file;
    if (!file.open(request.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    const auto found = readerFor(file, type);
    if (!found || !allowedFormat(found->format()))
        return {};
    QImageReader& reader = *found;
    reader.setAllocationLimit(256);
    reader.setAutoTransform(true);
    // Vector images are drawn, and their text needs the fonts of the platform.
    if (reader.format().startsWith("svg"))
        GuiPlatform::require();
    const QSize size = reader.size();
    if (size.isValid()) {
        if ((long long)size.width() * size.height() > maximumSourcePixels)
            return {};
        // Vector images render straight at the box; the others never grow.
        const QSize fitted = fittedSize(size.width(), size.height(), request.maximumSide);
        if (reader.format().startsWith("svg"))
            reader.setScaledSize(
                size.scaled(request.maximumSide, request.maximumSide, Qt::KeepAspectRatio));
        else if (fitted != size)
            reader.setScaledSize(fitted);
    }
    QImage image;
    if (!reader.read(&image))
        return {};
    return finished(std::move(image), request.maximumSide);
}

} // namespace ferrowin::thumbnails
