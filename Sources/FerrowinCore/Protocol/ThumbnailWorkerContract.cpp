/*
 * Guards both directions of one exchange with the thumbnail helper. readRequest only cuts and
 * decodes the frame, so its result still has to pass validateRequest, which settles the service
 * before the locations. A reply is judged by its kind and that kind's payload limit; returning
 * quietly means it was accepted.
 */
#include "Protocol/ThumbnailWorkerContract.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Protocol/WorkerRequest.hpp"

namespace ferrowin::ThumbnailWorkerContract {

bool handles(Service service) {
    return service == Service::thumbnail || service == Service::icon ||
           service == Service::previewText;
}

void validateRequest(const WorkerRequest& request) {
    if (!handles(request.service))
        throw ServiceError("Unknown service");
    request.validateLocations();
}

WorkerRequest readRequest(int fd) {
    WorkerInput input(fd);
    // The limit leaves out the newline: a body of 262143 bytes and its newline fill
    // maximumRequestBytes exactly.
    return input.readRequest(maximumRequestBytes - 1);
}

void validateReply(const WorkerEvent& event) {
    const EventKind kind = event.kind;
    if (kind == EventKind::thumbnail) {
        if (!event.data || !ThumbnailPixels::valid(*event.data))
            throw ServiceError("The file icon is unavailable");
        return;
    }
    if (kind == EventKind::previewText) {
        if (event.data || (event.message && event.message->size() > maximumTextBytes))
            throw ServiceError(textUnavailable);
        return;
    }
    if (kind == EventKind::error) {
        if (event.message && event.message->size() > 0x4000)
            throw ServiceError("Worker exceeded receiver capacity; refresh or retry");
        return;
    }
    throw ServiceError("Unknown service");
}

} // namespace ferrowin::ThumbnailWorkerContract
