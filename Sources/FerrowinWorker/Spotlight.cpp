/*
 * Finds files through the file index or the recent items list and publishes those that pass the
 * search options. Both sources produce plain candidates that go through the same checks, and
 * accepted items leave in batches. The index query only narrows the field; the decision is made
 * for each candidate from the file itself. Paths already examined are remembered in the object, so
 * a path that comes up again is not published twice.
 */
#include "FerrowinWorker/Spotlight.hpp"

#include "Codec/Utf8.hpp"
#include "FerrowinWorker/Directory.hpp"
#include "FerrowinWorker/Environment.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/FileIndex/FileIndex.hpp"
#include "Platform/RecentItems/RecentItems.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Text/SearchMatching.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ferrowin {
namespace {

constexpr auto gatheringTime = std::chrono::seconds(15);
constexpr double recentDays = 2'592'000; // 30 days in seconds

bool recentService(const WorkerRequest& request) {
    return request.service == Service::recent;
}

// The search options as the index is asked them; the exact rules run per candidate later.
platform::FileIndexQuery indexQuery(const SearchOptions& options) {
    using Key = IndexedPredicate::Key;
    platform::FileIndexQuery query;
    // Only two kinds of predicate reach the index: text that isn't blank, passed on untrimmed, and
    // a plain "contains" on the name. Any other leaves both fields unset, and the checks on each
    // candidate do the filtering.
    const IndexedPredicate base = options.indexedQueryPredicate();
    const auto* text = std::get_if<std::string>(&base.value);
    if (base.key == Key::textContent && text && !text::trimmed(*text).empty())
        query.text = *text;
    else if (base.key == Key::fileName && base.format == "%K CONTAINS %@" && text)
        query.nameContains = *text;
    query.modifiedFrom = options.modifiedAfter;
    if (options.modifiedBefore)
        query.modifiedBefore = std::floor(*options.modifiedBefore) + 1;
    for (const auto& created : options.indexedCreatedPredicates()) {
        // std::get throws if the value is not a double, so each of these predicates must hold a
        // date as a number.
        const double date = std::get<double>(created.value);
        (created.format == "%K >= %@" ? query.createdFrom : query.createdBefore) = date;
    }
    return query;
}

} // namespace

void SpotlightSearch::run(const WorkerRequest& request) {
    if (recentService(request))
        publishRecent(request);
    else
        publishIndexed(request);
    WorkerEvent complete(EventKind::complete);
    // Paths are recorded before the later checks, so this message is left out once a candidate got
    // past the first name check, even if it was rejected afterwards.
    if (seen_.empty())
        complete.message = "No indexed results";
    output_.output(complete);
}

void SpotlightSearch::publishIndexed(const WorkerRequest& request) {
    platform::FileIndexQuery query = indexQuery(request.search);
    if (!request.search.everywhere) {
        const std::string folder(PathText::withoutTrailingSlashes(request.path));
        // The index is asked about the resolved folder, and the requested one stands in when it
        // can't be resolved. physicalRoot_ is kept so that accepted() can turn results back into
        // paths under the requested folder.
        physicalRoot_ = physicalPath(folder);
        query.scope = physicalRoot_.value_or(folder);
    }
    // Fixed once, before the search is created, so all rounds share the same 15 seconds.
    const auto deadline = std::chrono::steady_clock::now() + gatheringTime;
    try {
        platform::FileIndexSearch search(query, deadline);
        for (;;) {
            std::vector<Candidate> candidates;
            for (auto& found : search.next(fileItemBatchSize))
                candidates.push_back({std::move(found.path), std::move(found.name)});
            // An empty round is the end of the search. A round whose candidates are all rejected
            // is not, because this looks at what the index returned.
            if (candidates.empty())
                return;
            publishCandidates(request, candidates);
        }
    } catch (const platform::FileIndexUnavailable&) {
        throw ServiceError("The file index is unavailable");
    }
}

void SpotlightSearch::publishRecent(const WorkerRequest& request) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<Candidate> candidates;
    try {
        const std::string list =
            platform::recentlyUsedFile(platform::homeFolder(), environmentValue("XDG_DATA_HOME"));
        for (auto& path : platform::recentFiles(list, now - recentDays))
            candidates.push_back({std::move(path), std::nullopt});
    } catch (const platform::RecentItemsUnreadable&) {
        throw ServiceError("Recent items are unavailable");
    }
    publishCandidates(request, candidates);
}

void SpotlightSearch::publishCandidates(const WorkerRequest& request,
                                        const std::vector<Candidate>& candidates) {
    const SearchNameMatcher matcher = SearchMatching::nameMatcher(request.search);
    std::vector<FileItem> batch;
    batch.reserve(fileItemBatchSize);
    for (const auto& candidate : candidates) {
        auto item = accepted(request, candidate, matcher);
        if (!item)
            continue;
        batch.push_back(std::move(*item));
        if (batch.size() == fileItemBatchSize) {
            output_.batchOutput(std::move(batch));
            // A moved-from vector has unspecified contents, so it is cleared and given its
            // capacity again before reuse.
            batch.clear();
            batch.reserve(fileItemBatchSize);
        }
    }
    if (!batch.empty())
        output_.batchOutput(std::move(batch));
}

// The candidate's item when it passes every check; a candidate that fails the first name check
// is not recorded, so that a later pass examines it again.
std::optional<FileItem> SpotlightSearch::accepted(const WorkerRequest& request,
                                                  const Candidate& candidate,
                                                  const SearchNameMatcher& matcher) {
    const SearchOptions& options = request.search;
    const std::string& path = candidate.path;
    // A path that is not valid UTF-8 cannot travel in a frame.
    if (!text::isValidUtf8(path))
        return std::nullopt;
    // Recent items are not filtered by name, and in a contents search the text is matched against
    // what files contain.
    const bool nameChecked = !recentService(request) && !options.contents;
    if (nameChecked) {
        const std::string name =
            candidate.name.value_or(std::string(PathText::lastComponent(path)));
        if (!matcher.matches(name))
            return std::nullopt;
    }
    // Drops a path that an earlier round or batch already brought. It is recorded here whether or
    // not the checks below accept it.
    if (!seen_.insert(path).second)
        return std::nullopt;
    if (!matchesSearchAccessed(options, path))
        return std::nullopt;

    std::optional<FileItem> item;
    try {
        item = fileItem(path, names_, request.basicMetadata.value_or(false), std::nullopt);
    } catch (const ServiceError&) {
        return std::nullopt;
    }
    // A link to a folder counts as a folder: judged by the item read with full details.
    if (options.category == "Folders" && (*item)->isSymlink) {
        try {
            // If this second read throws, the assignment never happens and the item read before is
            // kept.
            item = fileItem(path, names_, false, std::nullopt);
        } catch (const ServiceError&) {
        }
    }
    // The first check may have used the name supplied by the index; this one uses the name of the
    // item as read.
    if (nameChecked && !matcher.matches((*item)->name))
        return std::nullopt;
    if (!matchesCategory(*item, options.category) || !options.matchesModified((*item)->modified))
        return std::nullopt;
    if (!matchesSearchCreated(options, path) || !matchesSearchFileExtension(options, path) ||
        !matchesSearchSize(options, path))
        return std::nullopt;
    // Set only by an indexed search within a folder. If the requested /home/u/docs resolves to
    // /data/docs, the item /data/docs/a.txt is published as /home/u/docs/a.txt.
    if (physicalRoot_) {
        const std::string root(PathText::withoutTrailingSlashes(request.path));
        if (const auto relative = relativePath((*item)->path, root, *physicalRoot_))
            item->edit().path = logicalPath(*relative, root);
    }
    return item;
}

} // namespace ferrowin
