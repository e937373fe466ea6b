/*
 * Takes one request from the input object to its last event. runWorker reads and checks the
 * request, then builds the output, and serve picks the service by the request's kind. The helpers
 * here answer the small services themselves and finish with a complete event, while larger
 * services are handed the output. Failures travel as exceptions through serve and runWorker to the
 * caller. Input and output are tied together: batch acknowledgements and conflict replies both
 * come back through the same WorkerInput, so events and reads must keep their order.
 */
#include "FerrowinWorker/Dispatch.hpp"

#include "FerrowinWorker/Applications.hpp"
#include "FerrowinWorker/Archive.hpp"
#include "FerrowinWorker/Checksum.hpp"
#include "FerrowinWorker/Deletion.hpp"
#include "FerrowinWorker/Directory.hpp"
#include "FerrowinWorker/FileItems.hpp"
#include "FerrowinWorker/LocationRecovery.hpp"
#include "FerrowinWorker/MetadataBatch.hpp"
#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/Permissions.hpp"
#include "FerrowinWorker/Properties.hpp"
#include "FerrowinWorker/Rename.hpp"
#include "FerrowinWorker/Spotlight.hpp"
#include "FerrowinWorker/Transfer.hpp"
#include "FerrowinWorker/Watch.hpp"
#include "Model/ApplicationIdentifier.hpp"
#include "Model/FileDrop.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Selection/FolderSelection.hpp"
#include "Selection/SelectionSnapshot.hpp"
#include "Text/SearchMatching.hpp"
#include "ThumbnailSources/ThumbnailInputBroker.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace ferrowin {
namespace {

void complete(WorkerOutput& output) {
    output.output(WorkerEvent(EventKind::complete));
}

// Shared by two services. With requireTarget the caller has already tried to resolve the path, so
// an item that is still a link means the resolution gave nothing, and the request fails instead of
// describing the link. A missing item fails earlier, inside fileItem, with the system's error
// text.
void metadata(const std::string& path, WorkerOutput& output, bool requireTarget) {
    IdentityNames names;
    // Full mode without a known parent identity, so the item's parent folder is examined too. The
    // name cache serves just this one item.
    FileItem item = fileItem(path, names, false, std::nullopt);
    if (requireTarget && item->isSymlink)
        throw ServiceError("The link target is unavailable or contains a link loop");
    output.output(WorkerEvent(EventKind::metadata, std::vector<FileItem>{std::move(item)}));
    complete(output);
}

// A request without paths is evaluated as an empty list rather than refused. The decision and the
// folder's identity travel in the same event, so the receiver can tie the answer to the folder
// that was examined.
void fileDrop(const WorkerRequest& request, WorkerOutput& output) {
    const auto evaluation = FileDropFilesystem::evaluate(
        request.paths.value_or(std::vector<std::string>{}), request.path);
    WorkerEvent event(EventKind::fileDrop);
    event.fileDropDecision = evaluation.decision;
    event.folderIdentity = evaluation.folderIdentity;
    output.output(event);
    complete(output);
}

void transferRequest(const WorkerRequest& request, WorkerOutput& output,
                     const ConflictResolver& resolve) {
    if (!request.job)
        throw ServiceError("Missing job");
    const Job& job = *request.job;
    // Logged before the kind is examined, so a job that is refused further down still leaves its
    // id and kind in the log.
    platform::Logger(applicationIdentifier, "worker")
        .info("Operation " + job.id.text() + ": " + std::string(json::nameOf(job.kind)));
    // Permissions, batch rename, group and remove jobs run without the conflict resolver, so they
    // cannot ask the user through it. Only the transfer and archive branches below receive it.
    if (job.kind == OperationKind::permissions)
        return changePermissions(job, output);
    if (job.kind == OperationKind::batchRename)
        return runBatchRename(job, output);
    if (job.kind == OperationKind::group)
        return runGroup(job, output);
    if (job.kind == OperationKind::remove)
        return deletePermanently(job, output);
    if (job.kind == OperationKind::copy || job.kind == OperationKind::move ||
        job.kind == OperationKind::rename || job.kind == OperationKind::trash ||
        job.kind == OperationKind::createFolder || job.kind == OperationKind::createFile ||
        job.kind == OperationKind::link || job.kind == OperationKind::restore)
        return runTransfer(job, output, resolve);
    // Archive jobs also take the identity from the request, because it is not part of the job.
    if (job.kind == OperationKind::archive || job.kind == OperationKind::extract)
        return runArchive(job, request.archiveIdentity, output, resolve);
    throw ServiceError("Unknown service");
}

// Items go out in batches, each acknowledged before the next.
void selectionSnapshot(const WorkerRequest& request, WorkerOutput& output) {
    // The whole selection is captured before the first batch leaves, so a failure during capture
    // sends no items at all. The callback sends progress events while that goes on.
    auto items = SelectionSnapshot::capture(request.paths.value_or(std::vector<std::string>{}),
                                            [&output] { output.output(WorkerEvent::progress()); });
    // The end is clamped to the list. With a batch size of 100, for example, 250 items would go
    // out as 0 to 100, 100 to 200 and 200 to 250. An empty selection sends no batch, just the
    // complete event.
    for (std::size_t start = 0; start < items.size(); start += fileItemBatchSize) {
        const auto end = std::min(items.size(), start + fileItemBatchSize);
        output.batchOutput(std::vector<FileItem>(items.begin() + static_cast<long>(start),
                                                 items.begin() + static_cast<long>(end)));
    }
    complete(output);
}

void folderSelection(const std::string& path, WorkerOutput& output) {
    const auto selection = FolderSelection::read(path);
    WorkerEvent event(EventKind::folderSelection);
    event.folderIdentity = selection.identity();
    output.output(event);
    complete(output);
}

// The capability for the thumbnail helper, or an event without one when the file cannot have a
// thumbnail (the application then asks for its icon).
void thumbnailInput(const WorkerRequest& request, WorkerOutput& output) {
    WorkerEvent event(EventKind::thumbnailInput);
    event.thumbnailInput = ThumbnailInputBroker::prepare(request, [] {});
    output.output(event);
    complete(output);
}

// The one check of a search the protocol leaves to the worker, as it needs Unicode's tables.
void validateSearchExtension(const WorkerRequest& request) {
    // Other services pass without a look at their search options, so an odd extension there does
    // not end the request.
    const auto kind = request.service;
    if ((kind == Service::search || kind == Service::spotlight) &&
        !SearchMatching::validFileExtension(request.search))
        throw ServiceError("Enter one valid file extension without a path or list.");
}

} // namespace

// Each branch returns directly, so the throw at the end is reached by the three services that
// break and by a value outside the listed cases.
void serve(const WorkerRequest& request, WorkerOutput& output, const ConflictResolver& resolve) {
    // The location as a file URL gives it: without trailing slashes, so a link stays a link.
    const std::string path(PathText::withoutTrailingSlashes(request.path));
    // Watch, metadata and resolveLink get the trimmed path. The other services read the request's
    // own locations. The trimming matters because "/data/link/" would be examined as the folder
    // behind the link, while "/data/link" is the link itself.
    switch (request.service) {
    case Service::directory:
    case Service::search:
    case Service::trash:
    case Service::volumes:
        return enumerate(request, output);
    case Service::spotlight:
    case Service::recent:
        return SpotlightSearch(output).run(request);
    case Service::watch:
        watch(path, output);
    case Service::metadata:
        return metadata(path, output, false);
    case Service::resolveLink:
        // When the path cannot be resolved, the original is passed on, and metadata then refuses
        // it if it is a link. An ordinary file or folder passes through and is described as usual.
        return metadata(physicalPath(path).value_or(path), output, true);
    case Service::fileDrop:
        return fileDrop(request, output);
    case Service::checksum:
        return calculateChecksum(request, output);
    case Service::properties:
        return readProperties(request, output);
    case Service::metadataBatch:
        return metadataBatch(request, output);
    case Service::applications:
        return applications(request, output);
    case Service::transfer:
        return transferRequest(request, output, resolve);
    case Service::selectionSnapshot:
        return selectionSnapshot(request, output);
    case Service::folderSelection:
        return folderSelection(request.path, output);
    case Service::thumbnailInput:
    case Service::previewTextInput:
        return thumbnailInput(request, output);
    case Service::renamePreview:
        return renamePreview(request, output);
    case Service::operationLocations:
        return recoverLocations(request, output);
    case Service::thumbnail:
    case Service::icon:
    case Service::previewText:
        break;
    }
    throw ServiceError("Unknown service");
}

void runWorker(WorkerInput& input) {
    // The size limit applies while reading. Both checks follow before anything is logged or
    // written, so a rejected request leaves neither a start nor an end line from here.
    const WorkerRequest request = input.readRequest(WorkerInput::maximumRequestBytes);
    request.validateLocations();
    validateSearchExtension(request);

    const platform::Logger logger(applicationIdentifier, "worker");
    // A steady clock, so a change of the system time during a long job cannot distort the
    // duration.
    const auto started = std::chrono::steady_clock::now();
    logger.debug("Starting service " + serviceName(request.service));
    // Logged however the service ends; its error then goes on to the caller.
    struct Ended {
        const platform::Logger& logger;
        const std::string service;
        std::chrono::steady_clock::time_point started;
        // Runs on normal return and while an exception unwinds. It uses the logger by reference,
        // so the logger must be declared before this object. The time is written with six
        // decimals, so one and a half seconds reads "1.500000".
        ~Ended() {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%f", took.count());
            logger.debug("Ended service " + service + " after " + seconds + " seconds");
        }
    } ended{logger, serviceName(request.service), started};

    // The output calls back into the input for acknowledgements, so the input must outlive it.
    WorkerOutput output(STDOUT_FILENO, [&input] { input.acknowledge(); });
    // The conflict event has to go out before the reply is read, otherwise both sides would wait
    // for each other. The job stays blocked in this call until the reply arrives.
    serve(request, output, [&](const Conflict& conflict) {
        WorkerEvent event(EventKind::conflict);
        event.conflict = conflict;
        output.output(event);
        return input.conflictReply();
    });
}

} // namespace ferrowin
