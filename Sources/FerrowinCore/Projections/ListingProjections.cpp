/*
 * Reduces selected file items to the compact results that actions, file operations and the
 * properties view need. Each builder is fed one item at a time through include(), and finish()
 * then does the work that needs the whole selection, such as sorting, dropping nested paths and
 * binding identities. The action and operation builders also feed a shared kind of summary along
 * the way. Cancellation is offered through a callback that finish() calls between steps, and which
 * leaves by throwing.
 */
#include "Projections/ListingProjections.hpp"

#include "Model/PathHelpers.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/SelectionSupport.hpp"

#include <algorithm>
#include <unordered_set>

namespace ferrowin {
namespace {

using selectionsupport::incompleteDetails;

// An empty callback means that the work cannot be cancelled.
void check(const CancellationCheck& checkCancellation) {
    if (checkCancellation)
        checkCancellation();
}

} // namespace

// ---- action selection ----

bool ListingActionBuilder::Rank::before(const Rank& other) const {
    // Items with a child number come first, in number order, and the others follow by path. Child
    // 2 precedes child 7, and both precede an item without a number.
    if (child && other.child)
        return *child < *other.child;
    if (child || other.child)
        return child.has_value();
    return path < other.path;
}

ListingActionBuilder::ListingActionBuilder(ListingActionProjection projection,
                                           SelectionSummaryContext context)
    : projection_(projection), summary_(std::move(context)) {}

// Every projection gathers the paths and the summary; the switch adds only what the chosen one
// needs. Ordered results go straight into values_, while those that depend on rank wait in ranked_
// for finish().
void ListingActionBuilder::include(const FileItem& item, std::optional<std::int64_t> child) {
    using P = ListingActionProjection;
    const auto& path = item->path;
    paths_.insert(path);
    summary_.include(item);
    switch (projection_) {
    case P::paths:
    case P::single:
    case P::minimumPath:
        break;
    case P::orderedPaths:
        values_.push_back(path);
        break;
    case P::filenames:
        values_.push_back(item->name);
        break;
    case P::filenameStems:
        values_.push_back(FilenameStem::value(item));
        break;
    case P::navigationPaths:
        if (item.isNavigable())
            ranked_.push_back({Rank{child, path}, {ListingOpenTarget::Kind::folder, path}});
        break;
    case P::orderedNavigationPaths:
        if (item.isNavigable())
            values_.push_back(path);
        break;
    case P::opening: {
        // The link test comes first, so a link that is also navigable is opened as a link.
        const auto kind = item->isSymlink      ? ListingOpenTarget::Kind::link
                          : item.isNavigable() ? ListingOpenTarget::Kind::folder
                                               : ListingOpenTarget::Kind::file;
        ranked_.push_back({Rank{child, path}, {kind, path}});
        break;
    }
    case P::first: {
        Rank rank{child, path};
        // Only the best item so far is kept, which avoids a sort. On equal rank the earlier one
        // stays.
        if (!first_ || rank.before(first_->first))
            first_.emplace(std::move(rank), item);
        break;
    }
    }
}

ListingActionSelection ListingActionBuilder::finish(const CancellationCheck& checkCancellation) {
    using P = ListingActionProjection;
    check(checkCancellation);
    // The paths and values are moved out, so finish() is meant to be called once per builder.
    ListingActionSelection result{
        std::move(paths_), std::move(values_), {}, std::nullopt, summary_};
    if (projection_ == P::navigationPaths || projection_ == P::opening) {
        std::stable_sort(ranked_.begin(), ranked_.end(),
                         [](const auto& a, const auto& b) { return a.first.before(b.first); });
        for (const auto& [rank, target] : ranked_) {
            check(checkCancellation);
            if (projection_ == P::navigationPaths) {
                result.values.push_back(target.path);
                continue;
            }
            result.opening.push_back(target);
            // The first folder or link ends the list and is itself included. Ranked as file a,
            // file b, folder c, file d, the targets are a, b and c.
            if (target.kind != ListingOpenTarget::Kind::file)
                break;
        }
    }
    if (projection_ == P::minimumPath)
        result.item = summary_.representative;
    else if (projection_ == P::single)
        result.item = summary_.singleItem();
    else if (projection_ == P::first && first_)
        result.item = first_->second;
    return result;
}

// ---- operation selection ----

ListingOperationBuilder::ListingOperationBuilder(SelectionSummaryContext context)
    : summary_(std::move(context)) {}

void ListingOperationBuilder::include(const FileItem& item) {
    // A link to a folder does not count as a directory, so selecting it never drops other selected
    // paths beneath it.
    entries_.push_back({item->path, item->entryIdentity, item->parentIdentity,
                        item->isDirectory && !item->isSymlink});
    summary_.include(item);
}

// The result's paths hold the whole selection, while its sources leave out whatever lies in
// another selected folder, if asked. From folder /a, /a/b and /ab, the sources are /a and /ab.
ListingOperationSelection
ListingOperationBuilder::finish(bool excludingDescendants,
                                const CancellationCheck& checkCancellation) {
    check(checkCancellation);
    ListingOperationSelection result;
    std::unordered_set<std::string> folders;
    for (const auto& entry : entries_) {
        result.paths.insert(entry.path);
        if (excludingDescendants && entry.directory)
            folders.insert(entry.path);
    }
    std::vector<FileSelection::SelectedRecord> kept;
    for (const auto& entry : entries_) {
        check(checkCancellation);
        // The root is handled here because the upward walk stops at the leading slash and never
        // looks up "/".
        if (entry.path != "/" && folders.contains("/"))
            continue;
        bool inside = false;
        std::string_view up = entry.path;
        // Walks up by whole components: /a/b/c looks for /a/b, then /a. The cost depends on the
        // depth of the path, not on the size of the selection. Without exclusion the set is empty
        // and the loop is skipped.
        while (!folders.empty()) {
            const auto slash = up.rfind('/');
            if (slash == std::string_view::npos || slash == 0)
                break;
            up = up.substr(0, slash);
            if (folders.contains(std::string(up))) {
                inside = true;
                break;
            }
        }
        if (!inside) {
            kept.push_back({entry.path, entry.entryIdentity, entry.parentIdentity});
            result.sources.push_back(entry.path);
        }
    }
    // Sorting makes the result independent of the order of include() calls. The shortcut in
    // bindings() compares against this order.
    std::sort(result.sources.begin(), result.sources.end());
    auto bound = FileSelection::selectedBindings(kept, result.sources, checkCancellation);
    result.sourceIdentities = std::move(bound.entries);
    result.parentIdentities = std::move(bound.parents);
    result.summary = summary_;
    return result;
}

ListingOperationSelection::Bindings
ListingOperationSelection::bindings(const std::vector<std::string>& requested) const {
    // The full list in its sorted order needs no lookups. The same paths in another order take the
    // longer way below and give the same bindings.
    if (requested == sources)
        return {sourceIdentities, parentIdentities};
    // A set drops repeats, so a smaller size means that a path was requested twice.
    if (std::set<std::string>(requested.begin(), requested.end()).size() != requested.size())
        throw ServiceError(incompleteDetails);
    Bindings result;
    for (const auto& path : requested) {
        const auto entry = sourceIdentities.find(path);
        const auto folder = FileSelection::containingFolder(path);
        const auto parent = parentIdentities.find(folder);
        // One path without an entry or parent identity fails the whole request, so a caller never
        // receives a partial binding. Paths in the same folder share one parent entry.
        if (entry == sourceIdentities.end() || parent == parentIdentities.end())
            throw ServiceError(incompleteDetails);
        result.entries[path] = entry->second;
        result.parents[folder] = parent->second;
    }
    return result;
}

// ---- properties selection ----

PropertiesHeaderBuilder::PropertiesHeaderBuilder(std::vector<std::string> paths)
    : paths_(std::move(paths)) {}

// The position is the item's place in the list given to the constructor; at() throws when it lies
// outside. Items may therefore arrive in any order.
void PropertiesHeaderBuilder::include(const FileItem& item, std::size_t position) {
    paths_.at(position) = item->path;
    // The count, not an empty commonType_, marks the first item. Once two types differ the value
    // stays empty: text, image, text gives none.
    if (count_ == 0)
        commonType_ = item->type;
    else if (commonType_ && *commonType_ != item->type)
        commonType_.reset();
    ++count_;
    // This is the size of the whole selection, not the number included so far, so the first of
    // several items is not mistaken for a single one.
    if (paths_.size() == 1)
        single_ = item;
    witnesses_.push_back({item->path, item->entryIdentity, item->parentIdentity});
    anyIdentity_ = anyIdentity_ || item->entryIdentity.has_value();
}

PropertiesSelectionHeader PropertiesHeaderBuilder::finish() const {
    PropertiesSelectionHeader header;
    header.paths = paths_;
    header.pathSet = std::set<std::string>(paths_.begin(), paths_.end());
    header.commonType = commonType_;
    header.singleItem = single_;
    // Incomplete identities do not prevent the header from being made. The message is recorded
    // only when at least one item had an entry identity; a selection with none just keeps its
    // identity maps unfilled.
    try {
        auto bound = FileSelection::selectedBindings(witnesses_, paths_);
        header.sourceIdentities = std::move(bound.entries);
        header.parentIdentities = std::move(bound.parents);
    } catch (const ServiceError& error) {
        if (anyIdentity_)
            header.bindingFailure = error.message();
    }
    return header;
}

PropertiesSelectionHeader PropertiesSelectionHeader::make(const std::vector<FileItem>& items) {
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const auto& item : items)
        paths.push_back(item->path);
    // The builder needs the full list first, since its length fixes the valid positions and
    // decides whether there is a single item.
    PropertiesHeaderBuilder builder(std::move(paths));
    for (std::size_t i = 0; i < items.size(); ++i)
        builder.include(items[i], i);
    return builder.finish();
}

} // namespace ferrowin
