/*
 * Checks the thumbnail worker's traffic in both directions: a request must name one of two
 * services and have valid locations, and a reply must be a valid image or an error. Reading a
 * request is a separate step from validating it, and a failed check throws ServiceError.
 */
#include "ThumbnailWorkerContract.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Thumbnails/ThumbnailPixels.hpp"

namespace ferrowin::ThumbnailWorkerContract {

bool handles(std::string_view service) {
    return service == "thumbnail" || service == "icon";
}

void validateRequest(const WorkerRequest& request) {
    if (!handles(request.service))
        throw ServiceError("Unknown service");
    request.validateLocations();
}

WorkerRequest readRequest(int fd) {
    WorkerInput input(fd);
    return input.readRequest(maximumRequestBytes - 1);
}

void validateReply(const WorkerEvent& event) {
    if (event.kind == "thumbnail") {
        if (!event.data || !ThumbnailPixels::valid(*event.data))
            throw ServiceError("The file icon is unavailable");
        return;
    }
    if (event.kind == "error") {
        // An error without a message passes, as does one of exactly 16384 bytes; 16385 is refused.
        if (event.message && event.message->size() > 0x4000)
            throw ServiceError("Worker exceeded receiver capacity; refresh or retry");
        return;
    }
    throw ServiceError("Unknown service");
}

} // namespace ferrowin::ThumbnailWorkerContract
