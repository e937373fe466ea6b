#include "FerrowinWorker/Watch.hpp"

#include "FerrowinWorker/Directory.hpp"
#include "FerrowinWorker/FileItems.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Publication/StagingName.hpp"

#include <set>
#include <system_error>

namespace ferrowin {
namespace {

namespace F = platform::FolderEventFlag;

// MustScanSubDirs, UserDropped, KernelDropped, EventIdsWrapped, RootChanged, Mount, Unmount,
// ItemCreated, ItemRemoved, ItemRenamed, ItemCloned.
constexpr std::uint32_t structuralMask = 0x400bef;
// MustScanSubDirs, UserDropped, KernelDropped, EventIdsWrapped, RootChanged, Mount, Unmount,
// ItemRemoved, ItemRenamed.
constexpr std::uint32_t notPatchableMask = 0xaef;
// ItemCreated, ItemInodeMetaMod, ItemModified, ItemFinderInfoMod, ItemChangeOwner,
// ItemXattrMod, ItemCloned.
constexpr std::uint32_t patchableMask = 0x40f500;

constexpr std::size_t patchLimit = 256;
constexpr std::chrono::milliseconds latency(400);

WorkerEvent bare(EventKind kind) {
    return WorkerEvent(kind);
}

bool present(const std::string& path) {
    struct statx status {};
    return platform::fileStatus(path, false, status) == 0;
}

bool lyingBelow(const std::string& path, const std::string& folder) {
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    return path.size() > prefix.size() && path.starts_with(prefix);
}

// The direct files read afresh, each proved unchanged while it was read; nothing when any of
// them cannot be patched in place.
std::optional<std::vector<FileItem>> readFiles(const FolderWatchContext& context,
                                               const std::vector<std::string>& paths) {
    IdentityNames names;
    std::vector<FileItem> items;
    for (const auto& path : paths) {
        std::optional<FileItem> item;
        try {
            item = fileItem(path, names, false, std::nullopt);
        } catch (const ServiceError&) {
            return std::nullopt;
        }
        if ((*item)->isSymlink || (*item)->isDirectory)
            return std::nullopt;
        const auto relative = relativePath(path, context.physical, context.physical);
        if (!relative)
            return std::nullopt;
        struct statx status {};
        if (platform::fileStatus(path, false, status) != 0 ||
            metadataVersion(status) != (*item)->metadataVersion)
            return std::nullopt;
        item->edit().path = logicalPath(*relative, context.logical);
        items.push_back(std::move(*item));
    }
    return items;
}

} // namespace

std::optional<WorkerEvent> folderChange(const FolderWatchContext& context,
                                        const std::vector<platform::FolderEvent>& events) {
    const std::string& folder = context.physical;
    // A job's staging items, which listings hide, come, fill and go without changing what is
    // shown.
    const auto staged = [&](const std::string& path) {
        const std::string_view below = std::string_view(path).substr(
            folder == "/" ? 1 : std::min(path.size(), folder.size() + 1));
        return StagingName::hidden(below.substr(0, below.find('/')));
    };
    std::vector<const platform::FolderEvent*> direct;
    for (const auto& event : events)
        if (event.path == folder ||
            (PathText::deletingLastComponent(event.path) == folder && !staged(event.path)))
            direct.push_back(&event);
    for (const auto& event : events)
        if (lyingBelow(event.path, folder) &&
            PathText::deletingLastComponent(event.path) != folder &&
            (event.flags & structuralMask) && !staged(event.path))
            return bare(direct.empty() ? EventKind::descendantsChanged : EventKind::changed);
    if (direct.empty())
        return std::nullopt;

    // Moved, replaced or re-linked since the watch began.
    if (physicalPath(context.logical) != folder)
        return bare(EventKind::changed);
    std::vector<std::string> paths;
    std::set<std::string> distinct;
    constexpr std::uint32_t moved = F::itemRenamed | F::itemRemoved;
    for (const auto* event : direct) {
        if (event->path == folder)
            return bare(EventKind::changed);
        // A file renamed into the folder (a job publishes its copies so) is read as a created
        // one; a name that went, and every other structural change, lists the folder again.
        const std::uint32_t flags = event->flags;
        if ((flags & notPatchableMask & ~moved) || !(flags & F::itemIsFile) ||
            ((flags & moved) ? !present(event->path) : !(flags & patchableMask)))
            return bare(EventKind::changed);
        if (distinct.insert(event->path).second)
            paths.push_back(event->path);
        if (paths.size() > patchLimit)
            return bare(EventKind::changed);
    }
    auto items = readFiles(context, paths);
    if (!items)
        return bare(EventKind::changed);
    return WorkerEvent(EventKind::changed, std::move(*items));
}

void watch(const std::string& path, WorkerOutput& output) {
    const auto physical = physicalPath(path);
    if (!physical)
        throw ServiceError("This folder cannot be observed");
    const FolderWatchContext context{*physical, path};
    std::optional<platform::FolderEventStream> stream;
    try {
        stream.emplace();
    } catch (const std::system_error&) {
        throw ServiceError("Filesystem observation is unavailable");
    }
    try {
        stream->start(context.physical);
    } catch (const std::system_error&) {
        throw ServiceError("Filesystem observation could not start");
    }
    output.output(WorkerEvent(EventKind::watchReady));
    for (;;) {
        const auto event = folderChange(context, stream->next(latency));
        if (!event)
            continue;
        // A frame that cannot be written is dropped: the watch goes on until the parent ends
        // the process.
        try {
            output.output(*event);
        } catch (const std::exception&) {
        }
    }
}

} // namespace ferrowin
