#pragma once
// What a browser window keeps for the commands on its selection: the paged selections being
// prepared for deferred commands and the one prepared selection a command runs with, the cache
// of selection-menu facts, the one select-by query at a time and the paged listing's answer
// whether it holds empty files and links. Made on first use and kept for the window's life.

#include "App/SelectionMenuCache.hpp"
#include "Views/FileViewQuery.hpp"
#include "Views/PagedFileSelection.hpp"

#include <QMenu>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>

namespace ferrowin {

// What a command deferred on a paged listing needs resolved first.
struct PagedActionPreparation {
    enum class Kind { action, operation, rename, properties };
    Kind kind = Kind::action;
    ListingActionProjection projection = ListingActionProjection::paths;
    bool pruneDescendants = false;

    static PagedActionPreparation action(ListingActionProjection projection) {
        return {Kind::action, projection, false};
    }
    static PagedActionPreparation operation(bool pruneDescendants) {
        return {Kind::operation, ListingActionProjection::paths, pruneDescendants};
    }
    static PagedActionPreparation rename() { return {Kind::rename}; }
    static PagedActionPreparation properties() { return {Kind::properties}; }

    // The resolution on the selection's page source.
    Awaitable<PreparedFileSelection> prepare(const PagedFileSelection& selection,
                                             SelectionSummaryContext context) const;
};

struct BrowserSelectionState {
    BrowserSelectionState(BrowserWindow& owner, asio::any_io_executor main,
                          asio::any_io_executor evaluator, Clock& clock,
                          SelectionQueryRunner::Hooks queryHooks,
                          SelectionQueryAvailability::Hooks availabilityHooks)
        : menuCache(owner, main, clock), query(main, std::move(evaluator), std::move(queryHooks)),
          availability(std::move(main), clock, std::move(availabilityHooks)) {}

    // Present only while a deferred command runs again with its resolved selection.
    std::optional<PreparedFileSelection> prepared;
    // The first row of a paged listing being read to be selected.
    Task focusResultTask;
    // The deferred commands waiting for their selection, by request.
    std::map<Uuid, Task> pagedActionTasks;
    SelectionMenuCache menuCache;
    // The item context menu last opened over a paged listing and the selection state it showed,
    // so that it is filled again in place when that state's summary arrives.
    QPointer<QMenu> pendingContextMenu;
    std::optional<SelectionMenuKey> pendingContextKey;
    SelectionQueryRunner query;
    SelectionQueryAvailability availability;
};

} // namespace ferrowin
