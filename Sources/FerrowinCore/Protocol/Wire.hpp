#pragma once
// Frames: one JSON object on one line, then a newline, within a byte limit the caller chooses.

#include "Codec/JsonCodec.hpp"
#include "Model/ServiceError.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowin::Wire {

// The largest frame, newline included, on the worker channel.
inline constexpr std::int64_t maxFrame = 8388608;

inline constexpr const char* frameTooLarge = "IPC frame too large";

// What the parent writes after an event that waits for it to be taken in.
inline constexpr std::string_view acknowledgementFrame = "{}\n";

// Encodes the record as one frame. Slashes are escaped unless the limit exceeds maxFrame.
// Fails with the encoder's own error, or with "IPC frame too large" when the JSON text is
// maximumBytes long or longer.
template <class T>
std::string encode(const T& value, std::int64_t maximumBytes) {
    // The frame is written in place, into room for the thread's last frame and a little more,
    // so that it is neither copied nor regrown on its way out.
    thread_local std::size_t lastFrame = 0;
    std::string buffer;
    buffer.reserve(lastFrame + lastFrame / 8 + 256);
    json::JsonWriter writer(maximumBytes <= maxFrame, std::move(buffer));
    json::write(writer, value);
    std::string frame = writer.takeLine();
    if (static_cast<std::int64_t>(frame.size()) > maximumBytes)
        throw ServiceError(frameTooLarge);
    lastFrame = std::min(frame.size(), std::size_t(maxFrame));
    return frame;
}

// Decodes one frame given without its newline; refuses maximumBytes or more before parsing.
template <class T>
T decode(std::string_view frame, std::int64_t maximumBytes) {
    if (static_cast<std::int64_t>(frame.size()) >= maximumBytes)
        throw ServiceError(frameTooLarge);
    return json::decode<T>(frame);
}

} // namespace ferrowin::Wire
