/*
 * Turns one checksum request into worker events: the calculation's progress, and then its reply or
 * its ChecksumError, leave through the same output.
 */
#include "FerrowinWorker/Checksum.hpp"

#include "Deletion/FileChecksum.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Protocol/ChecksumContract.hpp"

namespace ferrowin {
namespace {

WorkerEvent checksumEvent(EventKind kind, ChecksumReply reply) {
    WorkerEvent event(kind);
    event.checksum = std::move(reply);
    return event;
}

} // namespace

void calculateChecksum(const WorkerRequest& request, WorkerOutput& output) {
    // Stays outside the try, so an invalid request reaches the caller as an exception instead of a
    // failure event, and comes before checksumInput is dereferenced.
    ChecksumContract::validateRequest(request);
    try {
        // A cancel ends the whole process, so the computation itself is never cancelled.
        auto reply = FileChecksum::calculate(
            request.path, *request.checksumInput, {},
            [&](const ChecksumReply& progress) {
                output.output(checksumEvent(EventKind::checksumProgress, progress));
            },
            [](std::int64_t) {});
        output.output(checksumEvent(EventKind::checksumResult, std::move(reply)));
    } catch (const ChecksumError& failure) {
        output.output(checksumEvent(EventKind::checksumFailure,
                                    ChecksumReply{0, 0, std::nullopt, failure.failure()}));
    }
    // Also reached after a caught ChecksumError: a failed checksum still completes the request.
    output.output(WorkerEvent(EventKind::complete));
}

} // namespace ferrowin
