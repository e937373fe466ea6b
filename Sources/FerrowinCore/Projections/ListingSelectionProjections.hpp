#pragma once
// A selection in a listing (rows named by position or path, plus the caller's items of
// expanded folders, "children") turned into what the commands need: the menu summary, drag
// records, an operation's sources, the rename items, an action's values and the Properties
// snapshot. The rows are read once, in the listing's order, from a page source's frozen view or
// from rows in memory; a path selected both as a row and as a child is handed over once, as the
// child.

#include "Projections/ListingProjections.hpp"
#include "Projections/PropertiesSelection.hpp"
#include "Selection/RenameSelection.hpp"

#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingRows.hpp"
#include "Model/FileDrop.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// The selected rows of one listing, in its order.
class SelectedListingRows {
public:
    virtual ~SelectedListingRows() = default;
    virtual const FileSortOrder& sort() const = 0;
    virtual void checkCancelled() const = 0;
    // Every selected row not excluded, in order; "The selected file details are incomplete. …"
    // when the keys name rows the listing does not hold.
    virtual void forEach(const ListingSelectionKeys& keys, const std::set<std::string>& excluding,
                         const std::function<void(const FileItem&)>& visit) = 0;
    // "Selected listing rows are unavailable." when a position holds no row.
    virtual std::set<std::string> paths(const std::set<std::int64_t>& positions) = 0;
};

// Rows held in memory: a snapshot's items, already in the order of `sort` and visible.
class MemorySelectedRows final : public SelectedListingRows {
public:
    MemorySelectedRows(ListingRows rows, FileSortOrder sort,
                       std::function<void()> checkCancellation = {});
    const FileSortOrder& sort() const override { return sort_; }
    void checkCancelled() const override;
    void forEach(const ListingSelectionKeys& keys, const std::set<std::string>& excluding,
                 const std::function<void(const FileItem&)>& visit) override;
    std::set<std::string> paths(const std::set<std::int64_t>& positions) override;

private:
    ListingRows rows_;
    FileSortOrder sort_;
    std::function<void()> checkCancellation_;
};

struct ListingRenameProjection {
    ListingRenameSelection selection;
    std::optional<FileItem> single;
};

namespace ListingSelectionProjections {

SelectionMenuSummary summary(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                             const std::vector<FileItem>& children,
                             const SelectionSummaryContext& context);
std::vector<FileDragRecord> dragRecords(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                        const std::vector<FileItem>& children,
                                        bool excludingDescendants);
ListingOperationSelection operation(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                    const std::vector<FileItem>& children,
                                    const SelectionSummaryContext& context,
                                    bool excludingDescendants);
ListingRenameProjection rename(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                               const std::vector<FileItem>& children);
ListingActionSelection action(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                              const std::vector<FileItem>& children,
                              ListingActionProjection projection,
                              const SelectionSummaryContext& context);
// `executor` serves the finished type table; `cancelled` is the caller's cancellation.
PropertiesSelectionSnapshot properties(SelectedListingRows& rows, const ListingSelectionKeys& keys,
                                       const std::vector<FileItem>& children,
                                       const std::optional<std::string>& temporaryDirectory,
                                       asio::any_io_executor executor,
                                       CancellationFlag cancelled = nullptr);

// The same over a page source, run on its strand (the source must outlive the call).
Awaitable<SelectionMenuSummary> summary(ListingPageSource& source, ListingSelectionKeys keys,
                                        std::vector<FileItem> children,
                                        SelectionSummaryContext context);
Awaitable<std::vector<FileDragRecord>> dragRecords(ListingPageSource& source,
                                                   ListingSelectionKeys keys,
                                                   std::vector<FileItem> children,
                                                   bool excludingDescendants);
Awaitable<ListingOperationSelection> operation(ListingPageSource& source, ListingSelectionKeys keys,
                                               std::vector<FileItem> children,
                                               SelectionSummaryContext context,
                                               bool excludingDescendants);
Awaitable<ListingRenameProjection> rename(ListingPageSource& source, ListingSelectionKeys keys,
                                          std::vector<FileItem> children);
Awaitable<ListingActionSelection> action(ListingPageSource& source, ListingSelectionKeys keys,
                                         std::vector<FileItem> children,
                                         ListingActionProjection projection,
                                         SelectionSummaryContext context);
Awaitable<PropertiesSelectionSnapshot> properties(ListingPageSource& source,
                                                  ListingSelectionKeys keys,
                                                  std::vector<FileItem> children,
                                                  std::optional<std::string> temporaryDirectory);

} // namespace ListingSelectionProjections

} // namespace ferrowin
