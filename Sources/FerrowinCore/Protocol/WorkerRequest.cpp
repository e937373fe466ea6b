/*
 * Builds requests and decides whether one may be served. validateLocations checks the version, the
 * path and the attached payloads first, then validateService applies the rules of the one service,
 * and last come the search, rename and thumbnail parameters. The first rule broken throws, so the
 * order decides which message the user sees. Nothing is changed and the file system is not
 * consulted by the checks shown here.
 */
#include "Protocol/WorkerRequest.hpp"

#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/ChecksumContract.hpp"
#include "Protocol/JobOutputBudget.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>

namespace ferrowin {
namespace {

using PathText::plainLocation;

[[noreturn]] void refuse(std::string message) {
    throw ServiceError(std::move(message));
}

// Compares the paths as text, through views into the caller's strings: {"/a", "/b", "/a"} gives a
// set of two for three paths and is refused.
bool distinct(const std::vector<std::string>& paths) {
    return std::set<std::string_view>(paths.begin(), paths.end()).size() == paths.size();
}

void requireLocation(const WorkerRequest& r) {
    if (!plainLocation(r.path))
        refuse(serviceName(r.service) + " requires an explicit absolute file location.");
}

// The limit is inclusive, and an absent list is refused like an empty one.
void requireSelection(const WorkerRequest& r, const std::optional<std::vector<std::string>>& paths,
                      std::size_t limit) {
    // These two cases come first to give properties a clearer message; its other failures, such as
    // a list over the limit, fall through to the general one.
    if (r.service == Service::properties) {
        if (!paths || paths->empty())
            refuse("Select an item to read its properties.");
        if (!distinct(*paths))
            refuse("Select each item only once to read its properties.");
    }
    // The tests run from cheap to costly, and the null test must stay first because the others
    // dereference paths.
    const bool passes = paths && !paths->empty() && paths->size() <= limit && distinct(*paths) &&
                        std::all_of(paths->begin(), paths->end(),
                                    [](const std::string& p) { return plainLocation(p); });
    if (passes)
        return;
    if (r.service == Service::metadataBatch)
        refuse("Invalid file details selection.");
    refuse(serviceName(r.service) +
           " requires a complete selection of valid absolute file locations (up to " +
           std::to_string(limit) + " items).");
}

// Empty locations are let through, since a recorded job need not have filled every one; a location
// that is present must be plain.
void requireRecordedLocations(const Job& job) {
    const auto check = [](const std::string& location) {
        if (!location.empty() && !plainLocation(location))
            refuse("The operation history contains an invalid file location.");
    };
    for (const auto& source : job.sources)
        check(source);
    for (const auto& pair : job.results) {
        check(pair.source);
        check(pair.destination);
    }
    check(job.destination);
}

void validateService(const WorkerRequest& r) {
    const std::string s = serviceName(r.service);
    switch (r.service) {
    case Service::checksum:
        return ChecksumContract::validateRequest(r);
    case Service::directory:
    case Service::search:
    case Service::watch:
    case Service::metadata:
    case Service::resolveLink:
    case Service::icon:
    case Service::thumbnail:
    case Service::thumbnailInput:
    case Service::previewText:
    case Service::previewTextInput:
    case Service::folderSelection:
        requireLocation(r);
        // Even an empty list is refused here, because the test is whether paths is present at all.
        if (r.paths)
            refuse(s + " accepts one explicit file location, not a separate selection.");
        return;
    case Service::fileDrop:
        // A drop needs both parts: the location in path and the dropped items in paths.
        requireLocation(r);
        return requireSelection(r, r.paths, maximumSelectionPaths);
    case Service::metadataBatch:
        return requireSelection(r, r.paths, fileItemBatchSize);
    case Service::selectionSnapshot:
    case Service::renamePreview:
        return requireSelection(r, r.paths, maximumSelectionPaths);
    case Service::properties:
    case Service::applications: {
        // A request with only path "/a" is treated as the selection {"/a"}. When paths is present
        // it is used as it stands, and path is not added to it.
        std::optional<std::vector<std::string>> selection = r.paths;
        if (!selection && !r.path.empty())
            selection = std::vector{r.path};
        requireSelection(r, selection,
                         r.service == Service::properties ? maximumSelectionPaths : 512);
        // With both given, path must be one of the selected: "/a" with {"/a", "/b"} passes, with
        // {"/b"} it is refused.
        if (!r.path.empty() && r.paths &&
            std::find(r.paths->begin(), r.paths->end(), r.path) == r.paths->end())
            refuse("The primary location does not belong to the " + s + " selection.");
        return;
    }
    case Service::spotlight:
        // With the Everywhere scope a path is optional, though one that is given has already been
        // checked by validateLocations.
        if (!r.search.everywhere)
            requireLocation(r);
        if (r.paths)
            refuse("Indexed search accepts an explicit folder or the Everywhere scope.");
        return;
    case Service::recent:
    case Service::trash:
    case Service::volumes:
        if (!r.path.empty() || r.paths)
            refuse(s + " uses its named system location and does not accept a different folder.");
        return;
    case Service::transfer:
    case Service::operationLocations:
        // The locations are taken from the job alone, so a path or selection beside it would leave
        // two answers to which items are meant. This test must precede the dereferences of job
        // below.
        if (!r.job || !r.path.empty() || r.paths)
            refuse(s + " requires one recorded operation without alternate locations.");
        if (r.service == Service::transfer)
            JobOutputBudget::validate(*r.job);
        // A job changes the items its locations name: each must name one item plainly.
        requireRecordedLocations(*r.job);
        return;
    }
    // Reached when the value matches no case above.
    refuse("Unknown service");
}

void validateSearch(const SearchOptions& search) {
    if (!search.validModifiedBounds())
        refuse("Invalid search modification date range.");
    if (!search.validCreatedBounds())
        refuse("Invalid search creation date range.");
    if (!search.validAccessedBounds())
        refuse("Invalid search access date range.");
    if (!search.validSizeBounds())
        refuse("Invalid search file size range.");
    // The file extension is checked by the searching worker (SearchMatching): its letters are
    // told by Unicode's tables, which no other helper links.
}

} // namespace

std::ostream& operator<<(std::ostream& out, Service service) {
    return out << json::nameOf(service);
}

WorkerRequest WorkerRequest::make(Service service, std::string path, std::optional<Job> job) {
    WorkerRequest request;
    request.id = Uuid::random();
    request.service = service;
    request.path = std::move(path);
    request.job = std::move(job);
    return request;
}

void WorkerRequest::validateLocations() const {
    const Service kind = service;
    if (version != protocolVersion)
        refuse("Unsupported protocol version");
    // The checksum's own contract refuses "." and ".." components, with its own sentence.
    const bool located =
        kind == Service::checksum ? PathText::validLocation(path) : plainLocation(path);
    // An empty path passes at this point because some services demand one; validateService decides
    // whether this service needs a location.
    if (!path.empty() && !located)
        refuse(serviceName(service) + " requires an explicit absolute file location.");
    // This covers the services that take no job; the two that do are made to have one in
    // validateService.
    if (job && kind != Service::transfer && kind != Service::operationLocations)
        refuse("A file operation cannot be attached to " + serviceName(service) + ".");
    if (checksumInput && kind != Service::checksum)
        throw ChecksumError(ChecksumFailure::invalidInput);
    if (thumbnailInput) {
        if (kind != Service::thumbnail && kind != Service::previewText)
            refuse("A thumbnail input cannot be attached to this service.");
        thumbnailInput->validate();
    }
    // The payload checks above come first, so a misplaced job or input is reported before a fault
    // in the selection.
    validateService(*this);
    if (kind == Service::search || kind == Service::spotlight)
        validateSearch(search);
    if (kind == Service::renamePreview && renameOptions && !renameOptions->validExtensionOverride())
        refuse(RenameOptions::invalidExtensionMessage);
    if (kind == Service::thumbnail || kind == Service::thumbnailInput ||
        kind == Service::previewText || kind == Service::previewTextInput) {
        // The range is above 0 up to and including 1024, so the default 128 passes, while 0, NaN
        // and infinity do not. The source version is optional and may be at most 16384 bytes long.
        const bool sizeValid = std::isfinite(size) && size > 0 && size <= 1024;
        if (!sizeValid || (expectedThumbnailVersion && expectedThumbnailVersion->size() > 16384))
            refuse("The thumbnail request has an invalid size or source version.");
    }
}

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::WorkerRequest);
