#include "Dispatch.hpp"

#include "Directory.hpp"
#include "FileItems.hpp"
#include "Model/FileDrop.hpp"
#include "Model/ServiceError.hpp"
#include "Output.hpp"
#include "Protocol/WorkerInput.hpp"
#include "Thumbnails/SourceFiles.hpp"

#include <unistd.h>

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

bool enumerationService(std::string_view service) {
    return service == "directory" || service == "search" || service == "trash" ||
           service == "volumes";
}

} // namespace

void serve(const WorkerRequest& request, WorkerOutput& output) {
    const std::string& service = request.service;
    if (enumerationService(service))
        return enumerate(request, output);
    if (service == "metadata")
        return metadata(request.path, output, false);
    if (service == "resolve-link")
        return metadata(physicalPath(request.path).value_or(request.path), output, true);
    if (service == "file-drop")
        return fileDrop(request, output);
    throw ServiceError("Unknown service");
}

void runWorker(WorkerInput& input) {
    const WorkerRequest request = input.readRequest(WorkerInput::maximumRequestBytes);
    request.validateLocations();
    WorkerOutput output(STDOUT_FILENO, [&input] { input.acknowledge(); });
    serve(request, output);
}

} // namespace ferrowin
