#pragma once
// Media files written by the tests themselves: images through Qt's writers, HEIC through
// libheif's encoder and MP4 through libavcodec's MPEG-4 encoder.

#include <string>

namespace ferrowin::testing {

// A gradient image of the given size in Qt's format ("jpeg", "png", "webp").
void writeImage(const std::string& path, int width, int height, const char* format);
// A JPEG of width × height pixels whose EXIF orientation says to turn it a quarter clockwise.
void writeTurnedJpeg(const std::string& path, int width, int height);
void writeHeic(const std::string& path, int width, int height);
void writeMp4(const std::string& path, int width, int height);
// A PNG whose header claims width × height pixels, followed by a cut-off data chunk.
void writePngHeader(const std::string& path, unsigned width, unsigned height);

} // namespace ferrowin::testing
