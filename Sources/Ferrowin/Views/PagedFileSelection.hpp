#pragma once
// The selection of a paged listing as a value: selected rows by number (or, when the selection
// was made by path, those paths) plus the loaded children of expanded folders, resolved on the
// listing's page source into paths, a menu summary, drag records or a selection prepared for
// one command. The application never holds the rows themselves.

#include "Listing/ListingPageSource.hpp"
#include "Projections/ListingSelectionProjections.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// A selection resolved for one command; each preparation fills exactly one of the four
// optional selections (an empty Properties selection fills none).
struct PreparedFileSelection {
    std::set<std::string> paths;
    // The selection's single item when the resolution produced one.
    std::vector<FileItem> items;
    std::optional<ListingOperationSelection> operation;
    std::optional<ListingRenameSelection> rename;
    std::optional<PropertiesSelectionSnapshot> properties;
    std::optional<ListingActionSelection> action;
};

// What the user selected in the shown presentation: row numbers of the listing and the loaded
// children of expanded folders (outline rows without a root row).
struct PagedNativeSelection {
    std::set<std::int64_t> roots;
    std::vector<FileItem> children;
};

struct PagedFileSelection {
    std::shared_ptr<ListingPageSource> source;
    // Selected rows of the listing, in its current order.
    std::set<std::int64_t> roots;
    // Selected items that are not rows: loaded children of expanded folders.
    std::vector<FileItem> children;
    // When present the selection is these paths, and roots is empty.
    std::optional<std::set<std::string>> explicitPaths;

    // paths(explicitPaths) when present, else positions(roots).
    ListingSelectionKeys keys() const;

    // All of them run on the page source and fail with its errors.
    Awaitable<std::set<std::string>> paths() const;
    Awaitable<SelectionMenuSummary> menuSummary(SelectionSummaryContext context) const;
    Awaitable<std::vector<FileDragRecord>> dragRecords(bool pruneChildren) const;
    Awaitable<PreparedFileSelection> preparedAction(ListingActionProjection projection,
                                                    SelectionSummaryContext context) const;
    Awaitable<PreparedFileSelection> preparedOperation(SelectionSummaryContext context,
                                                       bool pruneDescendants) const;
    Awaitable<PreparedFileSelection> preparedRename() const;
    // An empty selection answers at once, without asking the page source.
    Awaitable<PreparedFileSelection> preparedProperties() const;
};

} // namespace ferrowin
