/*
 * Evaluates select-by queries over a listing and works out whether a paged one holds empty files
 * or symbolic links. A query starts with a capture of the rows, the selection and a stamp; a
 * coroutine then gathers matching paths from the page source and from memory, and the result is
 * applied if the stamp still holds. Both coroutines carry a raw owner pointer with an alive token,
 * and must test the token after their last await before using the owner. Hooks may be left empty
 * and are tested before they are called.
 */
#include "Views/FileViewQuery.hpp"

#include "Runtime/RunOn.hpp"

namespace ferrowin {

// One of the two row sets goes unused: shownRows for a paged listing, whose source answers for
// them, and expandedChildren for a resident one.
FileViewQuerySnapshot FileViewQuerySnapshot::capture(std::shared_ptr<ListingPageSource> pagedSource,
                                                     ListingRows expandedChildren,
                                                     ListingRows shownRows, bool showHidden) {
    if (pagedSource) {
        // Read before the return, because the braces are evaluated left to right and the pointer
        // would already have been moved from.
        const bool hidden = pagedSource->hidden();
        return {std::move(pagedSource), std::move(expandedChildren), hidden};
    }
    return {nullptr, std::move(shownRows), showHidden};
}

Awaitable<std::set<std::string>>
FileViewQuerySnapshot::paths(ListingSelectionQuery query, asio::any_io_executor evaluator) const {
    std::set<std::string> found;
    if (source) {
        auto matching = co_await source->matchingPaths(query.predicate(source->hidden()));
        found = std::move(matching);
    }
    // With no rows in memory the trip to the evaluator is skipped. The query may be moved into the
    // lambda below because the source's predicate has already been built from it.
    if (rows.count() > 0) {
        // Named first: g++ 12 destroys the captures of a lambda built inside co_await twice.
        auto evaluate = [rows = rows, hidden = hidden,
                         query = std::move(query)](std::stop_token stop) {
            // A stop requested midway leaves the evaluation by exception, so no partial set is
            // returned.
            return ListingSelectionEvaluator::paths(query, rows, hidden, [stop] {
                if (stop.stop_requested())
                    throwCancelled();
            });
        };
        auto held = co_await runBlockingOn(evaluator, std::move(evaluate));
        // A path found on both sides counts once: {a, b} merged with {b, c} gives {a, b, c}.
        found.merge(held);
    }
    co_return found;
}

SelectionQueryRunner::SelectionQueryRunner(asio::any_io_executor main,
                                           asio::any_io_executor evaluator, Hooks hooks)
    : main_(std::move(main)), evaluator_(std::move(evaluator)), hooks_(std::move(hooks)) {}

// The id stays as it is, so a query stopped here is recognised by its cancellation, not by a
// changed id.
void SelectionQueryRunner::cancel() {
    task_.reset();
}

void SelectionQueryRunner::begin(BrowserSelectionQuery query) {
    cancel();
    // The new id is set before the task starts; a run that still carries the old one is turned
    // away in finish and leaves task_ alone.
    id_ = Uuid::random();
    auto captured = hooks_.capture ? hooks_.capture() : SelectionQueryCapture{};
    task_ = Task::start(
        main_,
        [owner = this, alive = alive_.token(), id = id_, captured = std::move(captured),
         query = std::move(query), evaluator = evaluator_]() -> Awaitable<void> {
            // The work begins in a later turn, after begin has stored task_, which the last step
            // of this coroutine resets.
            co_await continueLater();
            std::optional<std::set<std::string>> result;
            std::exception_ptr failure;
            try {
                std::optional<ListingSelectionQuery> resolved;
                // A plain matching query does not depend on the selection, so a paged selection is
                // not resolved for it.
                if (query.kind == BrowserSelectionQuery::Kind::matching && !query.requiring) {
                    resolved = query.query;
                } else {
                    // The selection as it is now: a paged one is resolved through its source.
                    auto current = captured.selectedPaths;
                    if (captured.pagedSelection) {
                        auto paths = co_await captured.pagedSelection->paths();
                        current = std::move(paths);
                    }
                    // With /a required, the selection {/a} lets the query run, while {/a, /b}
                    // leaves it unresolved; there is then no result and the selection stays
                    // untouched.
                    if (query.kind == BrowserSelectionQuery::Kind::inverted)
                        resolved = ListingSelectionQuery::inverted(std::move(current));
                    else if (current == std::set<std::string>{*query.requiring})
                        resolved = query.query;
                }
                if (resolved) {
                    auto paths = co_await captured.snapshot.paths(std::move(*resolved), evaluator);
                    result = std::move(paths);
                }
            } catch (...) {
                // Kept for later because C++ does not allow co_await inside a catch block, and
                // cancellation has to be asked about before the failure is reported.
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            auto* self = (alive.expired() ? nullptr : owner);
            if (!self)
                co_return;
            if (!cancelled)
                self->finish(id, captured, std::move(result), failure);
            // By now another query may have taken this one's place, even from within the apply
            // hook; an unconditional reset would drop that newer task.
            if (self->id_ == id)
                self->task_.reset();
        });
}

void SelectionQueryRunner::finish(const Uuid& id, const SelectionQueryCapture& captured,
                                  std::optional<std::set<std::string>> result,
                                  std::exception_ptr failure) {
    if (id_ != id)
        return;
    const auto now = hooks_.currentStamp ? hooks_.currentStamp() : SelectionQueryStamp{};
    if (failure) {
        const auto sourceID = hooks_.currentSourceID ? hooks_.currentSourceID() : std::nullopt;
        const auto capturedID = captured.snapshot.source
                                    ? std::optional<Uuid>(captured.snapshot.source->id())
                                    : std::nullopt;
        // An error needs less to be unchanged than a result does: the window, the paged selection
        // and the page source. A switch of view mode or an opened folder discards a result but
        // still lets the failure be shown.
        if (now.windowGeneration == captured.stamp.windowGeneration &&
            now.pagedSelectionID == captured.stamp.pagedSelectionID && sourceID == capturedID &&
            hooks_.showError)
            hooks_.showError(pagedFailureText(failure));
        return;
    }
    // An empty set is a result too and is passed on, whereas an absent one means the required
    // selection was not met.
    if (result && now == captured.stamp && hooks_.apply)
        hooks_.apply(*result);
}

SelectionQueryAvailability::SelectionQueryAvailability(asio::any_io_executor main, Clock& clock,
                                                       Hooks hooks)
    : main_(std::move(main)), clock_(clock), hooks_(std::move(hooks)) {}

// Clearing the recorded source is what allows the same source to be asked again.
void SelectionQueryAvailability::cancel() {
    task_.reset();
    source_.reset();
    availability_.reset();
}

void SelectionQueryAvailability::request(const std::shared_ptr<ListingPageSource>& source) {
    if (!source || source_ == source->id())
        return;
    // Recorded before the question is put, so further requests during the pause or the scan return
    // at the test above.
    source_ = source->id();
    availability_.reset();
    task_ = Task::start(
        main_,
        [owner = this, alive = alive_.token(), source, clock = &clock_]() -> Awaitable<void> {
            try {
                co_await clock->sleepFor(pause);
            } catch (...) {
                co_return;
            }
            std::vector<bool> flags;
            std::exception_ptr failure;
            try {
                using Candidates = ListingRowTest::Candidates;
                // The order matters: the answers are read back by index, empty files first and
                // symbolic links second.
                std::vector<ListingRowTest> tests{
                    {[](const FileItem& item) {
                         return SelectEmptyFilesSelection::matches(item, true);
                     },
                     Candidates::emptyFiles},
                    {[](const FileItem& item) {
                         return SelectSymbolicLinksSelection::matches(item, true);
                     },
                     Candidates::symbolicLinks}};
                auto answer = co_await source->anyMatching(std::move(tests));
                flags = std::move(answer);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool cancelled = co_await cancellationRequested();
            auto* self = (alive.expired() ? nullptr : owner);
            if (!self || cancelled)
                co_return;
            const auto& hooks = self->hooks_;
            const auto current = hooks.currentSourceID ? hooks.currentSourceID() : std::nullopt;
            // The views have moved to another source meanwhile, so the answer no longer describes
            // what they show.
            if (current != source->id())
                co_return;
            // The source stays recorded: a failed question is not asked again for it.
            self->task_.reset();
            if (failure) {
                if (hooks.error)
                    hooks.error(pagedFailureText(failure));
                co_return;
            }
            // Stored before the hook runs, so menus validating from it see the new answer. With
            // fewer than two flags, at() throws instead of reading past the end.
            self->availability_ = ListingSelectionAvailability{flags.at(0), flags.at(1)};
            if (hooks.answered)
                hooks.answered();
        });
}

} // namespace ferrowin
