#pragma once
// The thumbnail helper's one request: a "thumbnail" rendered from the file its capability names,
// or the file's icon when that is not possible, an "icon" request's icon, and a "preview-text"
// request's text, read from the file its capability names.

#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <string>

namespace ferrowin::thumbnails {

// Writes the file's icon as a "thumbnail" event; fails with "The file icon is unavailable" or
// the event's own check or encoding error.
void writeIcon(const std::string& path);

// Serves the request read from `inputFd`, writing its event to standard output. Fails with the
// reading and validation errors, or the icon's error.
void runWorker(int inputFd);

// Writes one event frame to standard output; returns whether it was written whole.
bool writeEvent(const WorkerEvent& event);

} // namespace ferrowin::thumbnails
