/*
 * Picks a decoder from the extension of the file's name and brings images to one size limit,
 * colour space and pixel format.
 */
#include "FerrowinThumbnailWorker/Decoding.hpp"

#include "Model/PathText.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"

#include <QColorSpace>

#include <algorithm>
#include <cmath>

namespace ferrowin::thumbnails {
namespace {

bool heifType(const std::string& identifier) {
    return identifier == "image/heif" || identifier == "image/heic" || identifier == "image/avif" ||
           identifier == "image/heif-sequence" || identifier == "image/heic-sequence";
}

} // namespace

QSize fittedSize(int width, int height, int side) {
    if (width <= 0 || height <= 0)
        return {};
    if (width <= side && height <= side)
        return {width, height};
    // The longer side sets the scale: 4000 × 3000 in a box of 256 gives 0.064 and 256 × 192. For
    // 10000 × 10 the height would round to 0, so each side is held at 1 or more.
    const double scale = double(side) / double(std::max(width, height));
    return {std::max(1, int(std::lround(width * scale))),
            std::max(1, int(std::lround(height * scale)))};
}

QImage finished(QImage image, int maximumSide) {
    if (image.isNull())
        return {};
    const QSize fitted = fittedSize(image.width(), image.height(), maximumSide);
    if (fitted != image.size())
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // An image without a valid colour space keeps its values as they are.
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace::SRgb)
        image.convertToColorSpace(QColorSpace::SRgb);
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

QImage decodeThumbnail(const DecodeRequest& request) {
    const auto type = platform::contentTypeForExtension(PathText::extension(request.name));
    if (!type)
        return {};
    // Tested before `image`, so a type marked as both goes to the video decoder.
    if (type->movie)
        return decodeVideoFrame(request);
    if (!type->image)
        return {};
    return heifType(type->identifier) ? decodeHeif(request)
                                      : decodeWithQt(request, type->identifier);
}

} // namespace ferrowin::thumbnails
