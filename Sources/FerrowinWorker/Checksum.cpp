#include "FerrowinWorker/Checksum.hpp"

#include "Deletion/FileChecksum.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Protocol/ChecksumContract.hpp"

namespace ferrowin {
namespace {

WorkerEvent checksumEvent(std::string kind, ChecksumReply reply) {
    WorkerEvent event(std::move(kind));
    event.checksum = std::move(reply);
    return event;
}

} // namespace

void calculateChecksum(const WorkerRequest& request, WorkerOutput& output) {
    ChecksumContract::validateRequest(request);
    try {
        // A cancel ends the whole process, so the computation itself is never cancelled.
        auto reply = FileChecksum::calculate(
            request.path, *request.checksumInput, {},
            [&](const ChecksumReply& progress) {
                output.output(checksumEvent("checksum-progress", progress));
            },
            [](std::int64_t) {});
        output.output(checksumEvent("checksum-result", std::move(reply)));
    } catch (const ChecksumError& failure) {
        output.output(checksumEvent("checksum-failure",
                                    ChecksumReply{0, 0, std::nullopt, failure.failure()}));
    }
    output.output(WorkerEvent("complete"));
}

} // namespace ferrowin
