#pragma once
// Decoding one file into an image no larger than a box, single-threaded: Qt's image readers for
// the common formats, libheif for HEIF and AVIF, and libav* for a frame of a video.

#include <QImage>

#include <string>

namespace ferrowin::thumbnails {

// Sources above this many pixels are refused before anything is decoded.
inline constexpr long long maximumSourcePixels = 100'000'000;

// What to decode: the open file, its name (which chooses the decoder, never its contents) and
// the largest side the result may have.
struct DecodeRequest {
    int fd = -1;
    std::string name;
    int maximumSide = 256;
};

// The image scaled to fit the box (never enlarged), upright, in sRGB and
// Format_RGBA8888_Premultiplied; a null image when the file cannot be decoded.
QImage decodeThumbnail(const DecodeRequest& request);

// The size that fits `width` × `height` into a square of `side`, keeping the aspect ratio.
QSize fittedSize(int width, int height, int side);

// The readers behind decodeThumbnail; each returns a null image on failure. Qt's readers are
// given the MIME type the name denotes.
QImage decodeWithQt(const DecodeRequest& request, const std::string& type);
QImage decodeHeif(const DecodeRequest& request);
QImage decodeVideoFrame(const DecodeRequest& request);

// Upright, scaled to the box, sRGB, premultiplied RGBA.
QImage finished(QImage image, int maximumSide);

} // namespace ferrowin::thumbnails
