/*
 * Packs RGBA pixels into one self-describing frame and unpacks it again. A frame is an eight-byte
 * mark, width and height as 32-bit little-endian numbers, then four bytes per pixel. decode
 * accepts only what valid passes, so the dimensions it hands on agree with the length of the data.
 */
#include "Protocol/ThumbnailPixels.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr char magic[8] = {'T', 'Q', 'R', 'G', 'B', 'A', '0', '1'};

bool validSide(std::int64_t side) {
    return side >= 1 && side <= ThumbnailPixels::maximumDimension;
}

// Lowest byte first, whatever the machine's own order: 258 is written as 2, 1, 0, 0.
void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t littleEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[offset + i];
    return value;
}

} // namespace

// The caller must supply width * height * 4 readable bytes, as the pointer carries no length; a 2
// by 3 image needs 24. A bad side returns nullopt before the pointer is read.
std::optional<Data> ThumbnailPixels::encode(std::int64_t width, std::int64_t height,
                                            const std::uint8_t* rgbaPixels) {
    if (!validSide(width) || !validSide(height))
        return std::nullopt;
    std::vector<std::uint8_t> frame;
    const auto pixelBytes = static_cast<std::size_t>(width * height * 4);
    frame.reserve(headerBytes + pixelBytes);
    frame.insert(frame.end(), magic, magic + sizeof magic);
    appendLittleEndian(frame, static_cast<std::uint32_t>(width));
    appendLittleEndian(frame, static_cast<std::uint32_t>(height));
    frame.insert(frame.end(), rgbaPixels, rgbaPixels + pixelBytes);
    return Data(std::move(frame));
}

bool ThumbnailPixels::valid(const Data& frame) {
    const auto& bytes = frame.bytes;
    // The ceiling is tested before anything is read.
    if (bytes.size() < std::size_t(headerBytes) || bytes.size() > std::size_t(maximumBytes))
        return false;
    if (!std::equal(magic, magic + sizeof magic, bytes.begin()))
        return false;
    const std::int64_t width = littleEndianAt(bytes, 8), height = littleEndianAt(bytes, 12);
    // The sides are checked before they are multiplied, and the length must match exactly, so both
    // truncated frames and trailing bytes fail.
    return validSide(width) && validSide(height) &&
           bytes.size() == std::size_t(width * height * 4 + headerBytes);
}

std::optional<ThumbnailPixels> ThumbnailPixels::decode(Data frame) {
    if (!valid(frame))
        return std::nullopt;
    // Both sides are read before the frame is moved into the result.
    const std::int64_t width = littleEndianAt(frame.bytes, 8);
    const std::int64_t height = littleEndianAt(frame.bytes, 12);
    return ThumbnailPixels(width, height, std::move(frame));
}

} // namespace ferrowin
