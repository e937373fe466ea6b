#pragma once
// What the thumbnail helper and its parent agree on: the services it serves, the limits of its
// frames and what a valid reply is. Besides thumbnails and icons it reads the beginning of a
// file for the preview's text, so that no file is read in the window's process.

#include "Protocol/Service.hpp"

#include <cstddef>
#include <cstdint>

namespace ferrowin {

struct WorkerRequest;
struct WorkerEvent;

namespace ThumbnailWorkerContract {

inline constexpr std::int64_t maximumRequestBytes = 0x40000;
inline constexpr std::int64_t maximumImageBytes = 0x1000010;
inline constexpr std::int64_t maximumReplyFrameBytes = 0x1800000;
// The most of a file a "preview-text" request reads, and the error of one that cannot be read.
inline constexpr std::size_t maximumTextBytes = 0x10000;
inline constexpr const char* textUnavailable = "The text of this item is unavailable.";

// "thumbnail", "icon" and "preview-text".
bool handles(Service service);
// "Unknown service" for a service it does not handle, else the request's own validation.
void validateRequest(const WorkerRequest& request);
// The one request on the descriptor, read with a frame limit of maximumRequestBytes − 1; fails
// with "Missing worker request" when the input ends first, or the reader's or decoder's error.
WorkerRequest readRequest(int fd);
// A "thumbnail" event with a valid pixel frame, a "preview-text" event with no data and at
// most maximumTextBytes of text (none when the file holds no text), or an "error" event whose
// message is at most 16384 bytes; anything else fails.
void validateReply(const WorkerEvent& event);

} // namespace ThumbnailWorkerContract

} // namespace ferrowin
