#include "Dispatch.hpp"

#include "Applications.hpp"
#include "Checksum.hpp"
#include "Directory.hpp"
#include "FileItems.hpp"
#include "Log/SystemLog.hpp"
#include "MetadataBatch.hpp"
#include "Model/FileDrop.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Output.hpp"
#include "Permissions.hpp"
#include "Properties.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Spotlight.hpp"
#include "Selection/FolderSelection.hpp"
#include "Selection/SelectionSnapshot.hpp"
#include "Thumbnails/SourceFiles.hpp"
#include "Thumbnails/ThumbnailInputBroker.hpp"
#include "Transfer.hpp"
#include "Watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace ferrowin {
namespace {

void complete(WorkerOutput& output) {
    output.output(WorkerEvent("complete"));
}

void metadata(const std::string& path, WorkerOutput& output, bool requireTarget) {
    IdentityNames names;
    FileItem item = fileItem(path, names, false, std::nullopt);
    if (requireTarget && item->isSymlink)
        throw ServiceError("The link target is unavailable or contains a link loop");
    output.output(WorkerEvent("metadata", std::vector<FileItem>{std::move(item)}));
    complete(output);
}

void fileDrop(const WorkerRequest& request, WorkerOutput& output) {
    const auto evaluation = FileDropFilesystem::evaluate(
        request.paths.value_or(std::vector<std::string>{}), request.path);
    WorkerEvent event("file-drop");
    event.fileDropDecision = evaluation.decision;
    event.folderIdentity = evaluation.folderIdentity;
    output.output(event);
    complete(output);
}

void transfer(const WorkerRequest& request, WorkerOutput& output,
              const ConflictResolver& resolve) {
    if (!request.job)
        throw ServiceError("Missing job");
    const Job& job = *request.job;
    platform::Logger("nl.pmorvik.tarnquill.app", "worker")
        .info("Operation " + job.id.text() + ": " + std::string(json::nameOf(job.kind)));
    if (job.kind == OperationKind::permissions)
        return changePermissions(job, output);
    if (job.kind == OperationKind::copy || job.kind == OperationKind::move ||
        job.kind == OperationKind::rename)
        return runTransfer(job, output, resolve);
    throw ServiceError("Unknown service");
}

// Items go out in batches of at most 256, each acknowledged before the next.
void selectionSnapshot(const WorkerRequest& request, WorkerOutput& output) {
    auto items = SelectionSnapshot::capture(request.paths.value_or(std::vector<std::string>{}),
                                            [&output] { output.output(WorkerEvent("progress")); });
    constexpr std::size_t batchSize = 256;
    for (std::size_t start = 0; start < items.size(); start += batchSize) {
        const auto end = std::min(items.size(), start + batchSize);
        output.batchOutput(std::vector<FileItem>(items.begin() + static_cast<long>(start),
                                                 items.begin() + static_cast<long>(end)));
    }
    complete(output);
}

void folderSelection(const std::string& path, WorkerOutput& output) {
    const auto selection = FolderSelection::read(path);
    WorkerEvent event("folder-selection");
    event.folderIdentity = selection.identity();
    output.output(event);
    complete(output);
}

// The capability for the thumbnail helper, or an event without one when the file cannot have a
// thumbnail (the application then asks for its icon).
void thumbnailInput(const WorkerRequest& request, WorkerOutput& output) {
    WorkerEvent event("thumbnail-input");
    event.thumbnailInput = ThumbnailInputBroker::prepare(request, [] {});
    output.output(event);
    complete(output);
}

bool enumerationService(std::string_view service) {
    return service == "directory" || service == "search" || service == "trash" ||
           service == "volumes";
}

} // namespace

void serve(const WorkerRequest& request, WorkerOutput& output,
           const ConflictResolver& resolve) {
    const std::string& service = request.service;
    // The location as a file URL gives it: without trailing slashes, so a link stays a link.
    const std::string path(PathText::withoutTrailingSlashes(request.path));
    if (enumerationService(service))
        return enumerate(request, output);
    if (service == "spotlight" || service == "recent")
        return SpotlightSearch(output).run(request);
    if (service == "watch")
        watch(path, output);
    if (service == "metadata")
        return metadata(path, output, false);
    if (service == "resolve-link")
        return metadata(physicalPath(path).value_or(path), output, true);
    if (service == "file-drop")
        return fileDrop(request, output);
    if (service == "checksum")
        return calculateChecksum(request, output);
    if (service == "properties")
        return readProperties(request, output);
    if (service == "metadata-batch")
        return metadataBatch(request, output);
    if (service == "applications")
        return applications(request, output);
    if (service == "transfer")
        return transfer(request, output, resolve);
    if (service == "selection-snapshot")
        return selectionSnapshot(request, output);
    if (service == "folder-selection")
        return folderSelection(request.path, output);
    if (service == "thumbnail-input")
        return thumbnailInput(request, output);
    throw ServiceError("Unknown service");
}

void runWorker(WorkerInput& input) {
    const WorkerRequest request = input.readRequest(WorkerInput::maximumRequestBytes);
    request.validateLocations();

    const platform::Logger logger("nl.pmorvik.tarnquill.app", "worker");
    const auto started = std::chrono::steady_clock::now();
    logger.debug("Starting service " + request.service);
    // Logged however the service ends; its error then goes on to the caller.
    struct Ended {
        const platform::Logger& logger;
        const std::string& service;
        std::chrono::steady_clock::time_point started;
        ~Ended() {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%f", took.count());
            logger.debug("Ended service " + service + " after " + seconds + " seconds");
        }
    } ended{logger, request.service, started};

    WorkerOutput output(STDOUT_FILENO, [&input] { input.acknowledge(); });
    serve(request, output, [&](const Conflict& conflict) {
        WorkerEvent event("conflict");
        event.conflict = conflict;
        output.output(event);
        return input.conflictReply();
    });
}

} // namespace ferrowin
