/*
 * Turns a captured selection into what a menu, drag or command needs. keys() reduces it to paths
 * or row numbers, the projections resolve those together with the loaded children against the page
 * source, and the prepared calls repack the result with its path set pulled out. Apart from
 * keys(), the methods are coroutines that read members through `this`, so the selection must stay
 * alive until the awaitable has finished.
 */
#include "Views/PagedFileSelection.hpp"

namespace ferrowin {

namespace Projections = ListingSelectionProjections;

// An engaged explicitPaths wins even when its set is empty; the row numbers are then not looked
// at.
ListingSelectionKeys PagedFileSelection::keys() const {
    return explicitPaths ? ListingSelectionKeys::ofPaths(*explicitPaths)
                         : ListingSelectionKeys::atPositions(roots);
}

Awaitable<std::set<std::string>> PagedFileSelection::paths() const {
    if (explicitPaths)
        co_return *explicitPaths;
    // The source knows only the rows, so the children's paths are merged in afterwards: rows
    // resolving to /a and /b plus the child /a/x give three paths. Duplicates collapse in the set.
    auto found = co_await source->selectionPaths(roots);
    for (const auto& child : children)
        found.insert(child->path);
    co_return found;
}

Awaitable<SelectionMenuSummary>
PagedFileSelection::menuSummary(SelectionSummaryContext context) const {
    co_return co_await Projections::summary(*source, keys(), children, std::move(context));
}

Awaitable<std::vector<FileDragRecord>> PagedFileSelection::dragRecords(bool pruneChildren) const {
    co_return co_await Projections::dragRecords(*source, keys(), children, pruneChildren);
}

Awaitable<PreparedFileSelection>
PagedFileSelection::preparedAction(ListingActionProjection projection,
                                   SelectionSummaryContext context) const {
    auto action =
        co_await Projections::action(*source, keys(), children, projection, std::move(context));
    PreparedFileSelection prepared;
    // Copied here because `action` is moved away below; reading its paths after that move would
    // find them gone.
    prepared.paths = action.paths;
    if (action.item)
        prepared.items.push_back(*action.item);
    prepared.action = std::move(action);
    co_return prepared;
}

Awaitable<PreparedFileSelection>
PagedFileSelection::preparedOperation(SelectionSummaryContext context,
                                      bool pruneDescendants) const {
    auto operation = co_await Projections::operation(*source, keys(), children, std::move(context),
                                                     pruneDescendants);
    PreparedFileSelection prepared;
    prepared.paths = operation.paths;
    prepared.operation = std::move(operation);
    co_return prepared;
}

Awaitable<PreparedFileSelection> PagedFileSelection::preparedRename() const {
    auto rename = co_await Projections::rename(*source, keys(), children);
    PreparedFileSelection prepared;
    prepared.paths = rename.selection.paths;
    if (rename.single)
        prepared.items.push_back(*rename.single);
    prepared.rename = std::move(rename.selection);
    co_return prepared;
}

Awaitable<PreparedFileSelection> PagedFileSelection::preparedProperties() const {
    // An engaged but empty explicitPaths counts as nothing selected, like empty roots without
    // children.
    if (roots.empty() && children.empty() && (!explicitPaths || explicitPaths->empty()))
        co_return PreparedFileSelection{};
    auto properties = co_await Projections::properties(*source, keys(), children, std::nullopt);
    PreparedFileSelection prepared;
    prepared.paths = properties.header.pathSet;
    prepared.properties = std::move(properties);
    co_return prepared;
}

} // namespace ferrowin
