/*
 * Keeps one selection summary per window, tied to the key last requested. A request with a new key
 * drops the old task, value and error; an empty or resident selection is summarized on the spot,
 * while a paged one goes through a delayed task that ends in finishSummary. The task and
 * finishSummary both compare their key with the one the window reports now, so a late answer is
 * not stored for a selection that has moved on.
 */
#include "App/SelectionMenuCache.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/BrowserWindow.hpp"
#include "Runtime/Checks.hpp"

namespace ferrowin {

SelectionMenuCache::SelectionMenuCache(BrowserWindow& owner, asio::any_io_executor main,
                                       Clock& clock)
    : owner_(owner), main_(std::move(main)), clock_(clock) {}

SelectionMenuCache::~SelectionMenuCache() = default;

void SelectionMenuCache::cancel() {
    FERROWIN_CHECK_MAIN_THREAD();
    task_.reset();
    key_.reset();
    value_.reset();
    error_.reset();
}

void SelectionMenuCache::request(const SelectionMenuKey& key) {
    FERROWIN_CHECK_MAIN_THREAD();
    // The same key again changes nothing: a running pause is not restarted and a stored failure is
    // not retried.
    if (key_ == key)
        return;
    // Clearing comes before the new key is set, so value_ and error_ belong to key_ whenever they
    // are present.
    cancel();
    key_ = key;
    if (key.count == 0) {
        value_ = SelectionMenuSummary(key.context);
        return;
    }
    if (!key.source) {
        // Every selected item is folded, however many: the rows are in memory.
        const auto& prepared = owner_.commands().selection().preparedFileSelection();
        value_ = SelectionMenuSummary(prepared ? prepared->items
                                               : owner_.commands().selection().selectedItems(),
                                      key.context);
        return;
    }
    startSummary(key);
}

void SelectionMenuCache::startSummary(const SelectionMenuKey& key) {
    // The task works on its own copy of the key. The raw owner pointer is used only after the
    // token shows the cache still exists, since it can be destroyed while the task is suspended.
    task_ = Task::start(
        main_, [owner = this, alive = alive_.token(), key, clock = &clock_]() -> Awaitable<void> {
            co_await continueLater();
            try {
                co_await clock->sleepFor(pause);
            } catch (...) {
                co_return;
            }
            if (co_await cancellationRequested())
                co_return;
            auto* self = (alive.expired() ? nullptr : owner);
            if (!self)
                co_return;
            // Compared before the page source is asked, so a selection that changed during the
            // pause costs no summary.
            if (self->owner_.commands().selection().selectionMenuKey() != key) {
                // The selection moved on while the task slept: the next read asks for the new one.
                if (self->key_ == key) {
                    // Only when key_ is still the old one: otherwise a newer request already holds
                    // the cache and must not be cleared.
                    self->cancel();
                    self->owner_.commands().selection().selectionMenusDidChange();
                }
                co_return;
            }
            const auto selection = self->owner_.commands().selection().capturePagedSelection();
            if (!selection)
                co_return;
            std::optional<SelectionMenuSummary> summary;
            std::exception_ptr failure;
            try {
                auto answer = co_await selection->menuSummary(key.context);
                summary = std::move(answer);
            } catch (...) {
                // The exception is carried out of the handler because co_await is not allowed
                // inside a catch block, and the cancellation check has to come first.
                failure = std::current_exception();
            }
            if (co_await cancellationRequested())
                co_return;
            if (auto* found = (alive.expired() ? nullptr : owner))
                found->finishSummary(key, std::move(summary), failure);
        });
}

void SelectionMenuCache::finishSummary(const SelectionMenuKey& key,
                                       std::optional<SelectionMenuSummary> summary,
                                       std::exception_ptr failure) {
    // A newer request has replaced the key, so this answer is dropped.
    if (key_ != key)
        return;
    const bool current = owner_.commands().selection().selectionMenuKey() == key;
    if (failure) {
        // A failure is kept for this state only and not retried for it.
        if (!current)
            return;
        error_ = pagedFailureText(failure);
        task_.reset();
        owner_.commands().selection().selectionMenusDidChange();
        return;
    }
    if (current) {
        value_ = std::move(summary);
        task_.reset();
    } else {
        // Forgetting the key as well lets the next request start afresh, even for this same key.
        cancel();
    }
    owner_.commands().selection().selectionMenusDidChange();
}

} // namespace ferrowin
