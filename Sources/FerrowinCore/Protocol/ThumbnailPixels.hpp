#pragma once
// The one binary form of a rendered thumbnail or icon: the magic "TQRGBA01", width and height as
// unsigned 32-bit little-endian numbers, then rows of premultiplied RGBA pixels (sRGB, 8 bits a
// component, top row first, no padding).

#include "Codec/Data.hpp"

#include <cstdint>
#include <optional>

namespace ferrowin {

class ThumbnailPixels {
public:
    static constexpr std::int64_t maximumDimension = 2048;
    static constexpr std::int64_t headerBytes = 16;
    static constexpr std::int64_t maximumBytes = 0x1000010;

    // The frame of width × height pixels given as premultiplied RGBA rows; nullopt when a side is
    // outside 1…2048.
    static std::optional<Data> encode(std::int64_t width, std::int64_t height,
                                      const std::uint8_t* rgbaPixels);
    // Whether the bytes are a valid frame: the magic, both sides within 1…2048 and exactly
    // width × height × 4 pixel bytes after the header.
    static bool valid(const Data& frame);
    // The frame held in `frame`; nullopt when it is not a valid frame.
    static std::optional<ThumbnailPixels> decode(Data frame);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    const Data& frame() const noexcept { return frame_; }
    const std::uint8_t* pixels() const noexcept { return frame_.bytes.data() + headerBytes; }

private:
    ThumbnailPixels(std::int64_t width, std::int64_t height, Data frame)
        : width_(width), height_(height), frame_(std::move(frame)) {}

    std::int64_t width_;
    std::int64_t height_;
    Data frame_;
};

} // namespace ferrowin
