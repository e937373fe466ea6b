/*
 * Reads the details of a list of paths and keeps the items whose version still matches a second
 * look at the file. The list is validated as a whole before any file is touched; after that a path
 * that fails or changes drops out without stopping the others. Kept items go out before the
 * warning, and completion comes last.
 */
#include "FerrowinWorker/MetadataBatch.hpp"

#include "FerrowinWorker/FileItems.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <algorithm>
#include <set>

namespace ferrowin {
namespace {

constexpr std::size_t maximumPaths = fileItemBatchSize;

// One bad path rejects the whole request. Duplicates show as a size difference: three paths with
// one repeated give a set of 2 against a list of 3.
void validate(const std::optional<std::vector<std::string>>& paths) {
    const bool valid =
        paths && !paths->empty() && paths->size() <= maximumPaths &&
        std::set<std::string_view>(paths->begin(), paths->end()).size() == paths->size() &&
        std::all_of(paths->begin(), paths->end(),
                    [](const std::string& path) { return PathText::absoluteWithoutNul(path); });
    if (!valid)
        throw ServiceError("Invalid file details selection.");
}

// The thumbnail version the entry has now, or nothing when it has no thumbnail source.
std::optional<std::string> currentThumbnailVersion(const std::string& path,
                                                   const struct statx& entry) {
    const auto source = resolvedFileSource(path, entry);
    if (!source || !platform::isRegularFile(source->metadata))
        return std::nullopt;
    // A link's version is built from both the link and its source, so a change to either shows.
    return platform::isLink(entry) ? thumbnailVersion(entry, *source) : metadataVersion(entry);
}

// The item, when nothing about the file changed while its details were read.
std::optional<FileItem> consistentItem(const std::string& path, IdentityNames& names) {
    std::optional<FileItem> item;
    try {
        item = fileItem(path, names, false, std::nullopt);
    } catch (const ServiceError&) {
        return std::nullopt;
    }
    struct statx now {};
    // This status is taken after the details were read, so a file altered in between no longer
    // matches the version stored in the item.
    if (platform::fileStatus(path, false, now) != 0)
        return std::nullopt;
    if (!(*item)->metadataVersion || *(*item)->metadataVersion != metadataVersion(now))
        return std::nullopt;
    // The comparison above covers the entry itself; for a link, only this one notices that the
    // target changed.
    if ((*item)->thumbnailEligible.value_or(false)) {
        const auto version = currentThumbnailVersion(path, now);
        if (version != (*item)->thumbnailVersion)
            return std::nullopt;
    }
    return item;
}

} // namespace

void metadataBatch(const WorkerRequest& request, WorkerOutput& output) {
    validate(request.paths);
    IdentityNames names;
    std::vector<FileItem> kept;
    for (const auto& path : *request.paths)
        if (auto item = consistentItem(path, names))
            kept.push_back(std::move(*item));
    // Counted before the move below, after which the size of kept can't be relied on.
    const std::size_t keptCount = kept.size();
    if (!kept.empty())
        output.batchOutput(std::move(kept));
    if (keptCount < request.paths->size()) {
        WorkerEvent warning(EventKind::warning);
        warning.message = "Some file details could not be read. Refresh to retry.";
        output.output(warning);
    }
    output.output(WorkerEvent(EventKind::complete));
}

} // namespace ferrowin
