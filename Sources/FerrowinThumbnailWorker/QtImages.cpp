// Images through Qt's readers: JPEG is decoded at the smallest DCT scale that still covers the
// box, so a large photo is never decoded at full size.

#include "Decoding.hpp"
#include "GuiPlatform.hpp"

#include <QFile>
#include <QImageReader>

#include <array>
#include <memory>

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

// A reader of the format the type names, which loads that format's plugin alone; when the
// contents are of another format, a reader that asks every plugin in turn, as Qt does without
// a format.
std::unique_ptr<QImageReader> readerFor(QFile& file, const std::string& type) {
    const auto named = QImageReader::imageFormatsForMimeType(QByteArray::fromStdString(type));
    if (!named.isEmpty()) {
        auto reader = std::make_unique<QImageReader>(&file, named.front());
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
