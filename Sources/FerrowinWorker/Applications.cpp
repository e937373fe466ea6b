/*
 * Finds the applications able to open every item of a selection and the one default the items
 * share. Each path is reduced to a content type and each type to a set of desktop file paths, and
 * the sets are intersected item by item. Applications are compared as path strings, so their paths
 * are normalized before they enter a set or a comparison. Display names are looked up only for the
 * applications that remain.
 */
#include "FerrowinWorker/Applications.hpp"

#include "FerrowinWorker/Output.hpp"
#include "Model/FileDrop.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Applications/Applications.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Text/Collation.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace ferrowin {
namespace {

constexpr std::size_t maximumSelection = 512;
constexpr std::size_t maximumApplications = 128;

// Folders by their own type; anything else by its extension alone, like every other type
// decision of the system.
std::string contentTypeOf(const std::string& path) {
    // A status that cannot be read is not an error: the item is then typed by its extension like a
    // plain file.
    struct statx status {};
    if (platform::fileStatus(path, true, status) == 0 && platform::isFolder(status))
        return "inode/directory";
    const auto type = platform::contentTypeForExtension(PathText::extension(path));
    return type ? type->identifier : "application/octet-stream";
}

// One spelling per application: "." and ".." components removed.
std::string standardized(const std::string& path) {
    // A path that cannot be normalized is kept as it came, so the application is not lost.
    return FileDropTarget::lexicallyNormalized(path).value_or(path);
}

std::vector<std::string> applicationSelection(const WorkerRequest& request) {
    // When present, `paths` replaces `path` altogether; a list that is present but empty is
    // refused below.
    const auto paths = request.paths.value_or(std::vector{request.path});
    const bool valid = !paths.empty() && paths.size() <= maximumSelection &&
                       std::all_of(paths.begin(), paths.end(), [](const std::string& path) {
                           return PathText::absoluteWithoutNul(path);
                       });
    if (!valid)
        throw ServiceError("Choose an application with Other\u2026 for this selection.");
    return paths;
}

// The entry's own name; its file name without ".desktop" when the entry gives none.
std::string displayName(const std::string& path) {
    if (auto name = platform::applicationName(path))
        return std::move(*name);
    const std::string_view name = PathText::lastComponent(path);
    // Only the last suffix goes: "org.example.Viewer.desktop" becomes "org.example.Viewer". A name
    // whose only dot comes first, such as ".desktop", is kept whole.
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

} // namespace

std::string applicationDisplayName(const std::string& desktopFile) {
    return displayName(desktopFile);
}

// Normalized in the same way as the paths in the applications event, so the two can be compared as
// strings.
std::optional<std::string> defaultApplicationForItem(const std::string& path) {
    const auto application = platform::defaultApplicationForType(contentTypeOf(path));
    if (!application)
        return std::nullopt;
    return standardized(*application);
}

void applications(const WorkerRequest& request, WorkerOutput& output) {
    const auto paths = applicationSelection(request);
    std::set<std::string> candidates;
    std::optional<std::string> shared;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string type = contentTypeOf(paths[i]);
        std::set<std::string> found;
        for (const auto& application : platform::applicationsForType(type))
            found.insert(standardized(application));
        // The first item seeds the candidates; intersecting with the empty starting set would
        // leave nothing for any selection.
        if (i == 0) {
            candidates = std::move(found);
        } else {
            std::set<std::string> common;
            // Both ranges must be sorted, which std::set provides. {A, B, C} and {B, C, D} leave
            // {B, C}.
            std::set_intersection(candidates.begin(), candidates.end(), found.begin(), found.end(),
                                  std::inserter(common, common.end()));
            candidates = std::move(common);
        }
        auto fallback = platform::defaultApplicationForType(type);
        const auto itemDefault = fallback ? std::optional(standardized(*fallback)) : std::nullopt;
        // Once lost, the shared default cannot come back: for defaults A, B, A the second item
        // clears it, and the third differs from the empty value and clears it again. An item
        // without a default clears it as well.
        if (i == 0)
            shared = itemDefault;
        else if (shared != itemDefault)
            shared.reset();
    }

    // Named as their entries name them, and sorted by those names, the shared default first.
    std::vector<FilePair> pairs;
    for (const auto& application : candidates) {
        FilePair pair;
        pair.source = displayName(application);
        pair.destination = application;
        pairs.push_back(std::move(pair));
    }
    std::sort(pairs.begin(), pairs.end(), [&](const FilePair& a, const FilePair& b) {
        // Without a shared default neither side equals the empty optional, so names alone decide.
        // The path breaks ties between equal names, which keeps the order definite.
        if ((a.destination == shared) != (b.destination == shared))
            return a.destination == shared;
        const int byName = text::localizedStandardCompare(a.source, b.source);
        return byName != 0 ? byName < 0 : a.destination < b.destination;
    });
    // Cut after sorting, so the entries dropped are the last by name and a listed default stays.
    if (pairs.size() > maximumApplications)
        pairs.resize(maximumApplications);
    WorkerEvent event(EventKind::applications);
    event.message = shared;
    event.pairs = std::move(pairs);
    output.output(event);
    output.output(WorkerEvent(EventKind::complete));
}

} // namespace ferrowin
