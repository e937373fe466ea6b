// Images through Qt's readers: JPEG is decoded at the smallest DCT scale that still covers the
// box, so a large photo is never decoded at full size.

#include "Decoding.hpp"

#include <QFile>
#include <QImageReader>

#include <array>

namespace ferrowin::thumbnails {
namespace {

// The formats a thumbnail may come from: Qt's own and the plugins of the image-format and SVG
// packages that read still images.
bool allowedFormat(const QByteArray& format) {
    static constexpr std::array allowed{"png", "jpeg", "jpg", "gif", "bmp", "webp", "svg",
                                        "svgz", "tiff", "tif", "tga", "ico", "icns", "pbm",
                                        "pgm", "ppm", "xbm", "xpm", "wbmp"};
    for (const char* name : allowed)
        if (format == name)
            return true;
    return false;
}

} // namespace

QImage decodeWithQt(const DecodeRequest& request) {
    QFile file;
    if (!file.open(request.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(256);
    reader.setAutoTransform(true);
    if (!reader.canRead() || !allowedFormat(reader.format()))
        return {};
    const QSize size = reader.size();
    if (size.isValid()) {
        if ((long long)size.width() * size.height() > maximumSourcePixels)
            return {};
        // Vector images render straight at the box; the others never grow.
        const QSize fitted = fittedSize(size.width(), size.height(), request.maximumSide);
        if (reader.format().startsWith("svg"))
            reader.setScaledSize(size.scaled(request.maximumSide, request.maximumSide,
                                             Qt::KeepAspectRatio));
        else if (fitted != size)
            reader.setScaledSize(fitted);
    }
    QImage image;
    if (!reader.read(&image))
        return {};
    return finished(std::move(image), request.maximumSide);
}

} // namespace ferrowin::thumbnails
