#include "App/SelectionMenuCache.hpp"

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
    if (key_ == key)
        return;
    cancel();
    key_ = key;
    if (key.count == 0) {
        value_ = SelectionMenuSummary(key.context);
        return;
    }
    if (!key.source) {
        // Every selected item is folded, however many: the rows are in memory.
        const auto& prepared = owner_.preparedFileSelection();
        value_ =
            SelectionMenuSummary(prepared ? prepared->items : owner_.selectedItems(), key.context);
        return;
    }
    startSummary(key);
}

void SelectionMenuCache::startSummary(const SelectionMenuKey& key) {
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
            if (self->owner_.selectionMenuKey() != key) {
                // The selection moved on while the task slept: the next read asks for the new one.
                if (self->key_ == key) {
                    self->cancel();
                    self->owner_.selectionMenusDidChange();
                }
                co_return;
            }
            const auto selection = self->owner_.capturePagedSelection();
            if (!selection)
                co_return;
            std::optional<SelectionMenuSummary> summary;
            std::exception_ptr failure;
            try {
                auto answer = co_await selection->menuSummary(key.context);
                summary = std::move(answer);
            } catch (...) {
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
    if (key_ != key)
        return;
    const bool current = owner_.selectionMenuKey() == key;
    if (failure) {
        // A failure is kept for this state only and not retried for it.
        if (!current)
            return;
        error_ = pagedFailureText(failure);
        task_.reset();
        owner_.selectionMenusDidChange();
        return;
    }
    if (current) {
        value_ = std::move(summary);
        task_.reset();
    } else {
        cancel();
    }
    owner_.selectionMenusDidChange();
}

} // namespace ferrowin
