/*
 * Fills in missing file details in the background, one bounded cycle after another. The scheduler
 * starts queued actions while it has a free slot, and each finished task starts the next ones. An
 * enrichment has one cycle scheduled at a time: run claims rows, fetch merges the answer batch by
 * batch, and run then kicks the next cycle until a claim comes back empty. Flags carry the state
 * between cycles, and because each wait lets other calls in, the code asks again after waiting
 * whether it was stopped.
 */
#include "Listing/MetadataEnrichment.hpp"

#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"

#include <set>
#include <utility>

namespace ferrowin {
namespace {

// Kept untranslated; fetch passes it through L() at each use.
constexpr auto someDetailsMissing = "Some file details could not be read. Refresh to retry.";

// Reads the cancellation state of the running coroutine without throwing, so the caller can still
// clean up.
Awaitable<bool> taskCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Rethrows the stored exception to learn its type. ServiceError comes first so that its own
// message() is the text shown.
std::string enrichmentFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ServiceError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

} // namespace

// ---- scheduler ----

void MetadataScheduler::enqueue(Uuid id, Action action) {
    pending_.push_back({id, std::move(action)});
    pump();
}

// Starts cycles in the order they were queued. It runs after each enqueue and after each task that
// ends, so a freed slot is filled at once.
void MetadataScheduler::pump() {
    while (!pending_.empty() && active_.size() < maximumActive) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        const Uuid id = next.id;
        // The scheduler owns the tasks through active_; a strong pointer in the task would keep
        // both alive in a circle.
        std::weak_ptr<MetadataScheduler> weak = weak_from_this();
        // The body starts later on the executor, so the task is recorded before it can end; it
        // drops its own entry last and starts the next cycles without waiting.
        active_.insert_or_assign(
            id,
            Task::start(main_, [weak, id, action = std::move(next.action)]() -> Awaitable<void> {
                try {
                    // A task cancelled before its body began skips the action, but still goes on
                    // to give back its slot below.
                    if (!co_await taskCancelled())
                        co_await action();
                } catch (...) {
                    // A cycle reports its own failures.
                }
                if (const auto self = weak.lock()) {
                    self->active_.erase(id);
                    self->pump();
                }
            }));
    }
}

// The running entry is not erased here: the task does that itself at its end and then pumps, so
// the limit holds while it winds down.
void MetadataScheduler::cancel(const Uuid& id) {
    std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
    if (const auto running = active_.find(id); running != active_.end())
        running->second.cancel();
}

// ---- enrichment ----

MetadataEnrichment::MetadataEnrichment(asio::any_io_executor main,
                                       std::shared_ptr<ListingStore> model,
                                       std::shared_ptr<MetadataWorker> client,
                                       std::shared_ptr<MetadataScheduler> scheduler,
                                       Callbacks callbacks)
    : main_(std::move(main)), model_(std::move(model)), client_(std::move(client)),
      scheduler_(std::move(scheduler)), callbacks_(std::move(callbacks)) {}

// Notes the wish before looking at scheduled_ and held_, because run reads it after an empty claim
// and release() when the hold ends. After a cancel or a failure no cycle starts again.
void MetadataEnrichment::kick() {
    if (cancelled_ || failed_)
        return;
    wakeRequested_ = true;
    if (scheduled_ || held_)
        return;
    const auto cycle = Uuid::random();
    scheduled_ = cycle;
    // A queued cycle does not keep the enrichment alive; once it starts, `self` does so until run
    // returns.
    std::weak_ptr<MetadataEnrichment> weak = weak_from_this();
    scheduler_->enqueue(cycle, [weak, cycle]() -> Awaitable<void> {
        if (const auto self = weak.lock())
            co_await self->run(cycle);
    });
}

// After a failure no cycle will come to report the end, so it is reported here. Otherwise one more
// cycle is asked for, and its empty claim reports it.
void MetadataEnrichment::finishInput() {
    if (cancelled_)
        return;
    inputComplete_ = true;
    if (failed_)
        callbacks_.finished();
    else
        kick();
}

void MetadataEnrichment::hold() {
    held_ = true;
}

// A release without a hold does nothing.
void MetadataEnrichment::release() {
    if (!std::exchange(held_, false))
        return;
    if (wakeRequested_)
        kick();
}

// The flag is set first, so whatever resumes later sees it. The request is cancelled in a detached
// task with its own copies of the client and the id, which therefore does not need this object.
void MetadataEnrichment::cancel() {
    cancelled_ = true;
    if (scheduled_)
        scheduler_->cancel(*scheduled_);
    if (requestID_) {
        Task::detach(main_, [client = client_, id = *requestID_]() -> Awaitable<void> {
            co_await client->cancel(id);
        });
    }
}

Awaitable<bool> MetadataEnrichment::stopped() const {
    co_return cancelled_ || co_await taskCancelled();
}

// The stop is checked after the wait, since a cancel may arrive while the store prepares the
// snapshot.
Awaitable<void> MetadataEnrichment::publishFullSnapshot() {
    const auto [sort, hidden] = callbacks_.options();
    auto snapshot = co_await model_->snapshot(sort, hidden);
    if (!co_await stopped())
        callbacks_.publish(snapshot);
}

Awaitable<void> MetadataEnrichment::run(Uuid cycle) {
    // The worker is stopped even when the task is cancelled: later waits must not throw.
    co_await asio::this_coro::throw_if_cancelled(false);
    if (scheduled_ != cycle || co_await stopped())
        co_return;
    // Cleared before the claim, not after: a kick during the waits below sets it again, and rows
    // that came too late for this claim get another cycle.
    wakeRequested_ = false;
    const auto preferred = callbacks_.preferredPaths();
    const auto claimed = co_await model_->claimMetadata(claimLimit, preferred);
    const auto failure = co_await model_->failureDescription();
    if (co_await stopped())
        co_return;
    // Looked at before the empty claim, so that a failed store is not taken for one with nothing
    // left to do.
    if (failure) {
        scheduled_.reset();
        failed_ = true;
        callbacks_.warning(*failure);
        if (inputComplete_)
            callbacks_.finished();
        co_return;
    }
    // Nothing is left for now. scheduled_ stays set while the snapshot is made, so a kick
    // meanwhile only sets wakeRequested_, which is read right after; the end is reported only
    // without such a wish.
    if (claimed.empty()) {
        if (dirty_) {
            co_await publishFullSnapshot();
            dirty_ = false;
        }
        scheduled_.reset();
        if (wakeRequested_)
            kick();
        else if (inputComplete_)
            callbacks_.finished();
        co_return;
    }

    auto request = WorkerRequest::make(Service::metadataBatch, "");
    std::vector<std::string> paths;
    for (const auto& row : claimed)
        paths.push_back(row->path);
    request.paths = std::move(paths);
    requestID_ = request.id;
    // Carried out of the handler because co_await is not allowed inside a catch block.
    std::exception_ptr error;
    try {
        co_await fetch(request, claimed, preferred);
    } catch (...) {
        error = std::current_exception();
    }
    // An error that follows from being stopped is not reported.
    if (error && !co_await stopped()) {
        failed_ = true;
        callbacks_.warning(L("Some file details could not be read. Refresh to retry. %@",
                             enrichmentFailure(error)));
    }
    // Reached after success, failure and cancellation alike, so that no request is left behind.
    co_await client_->cancel(request.id);
    requestID_.reset();
    // Must be cleared before the kick() below, which would otherwise only note the wish.
    scheduled_.reset();
    if (co_await stopped())
        co_return;
    if (failed_) {
        // No later cycle will publish what the batches before the failure merged, so it is done
        // here.
        if (dirty_) {
            co_await publishFullSnapshot();
            dirty_ = false;
        }
        if (inputComplete_)
            callbacks_.finished();
        co_return;
    }
    // Asks again even after a short claim. With 600 rows waiting, full claims of 256, 256 and 88
    // are followed by an empty one, which ends the work.
    kick();
}

// Reads the stream to its end and throws on an invalid, failed or cut-off answer; run turns that
// into a warning and failed_.
Awaitable<void> MetadataEnrichment::fetch(const WorkerRequest& request,
                                          const std::vector<FileItem>& claimed,
                                          const std::vector<std::string>& preferred) {
    WorkerEventStream stream;
    if (callbacks_.loader)
        stream = co_await callbacks_.loader(request);
    else
        stream = co_await client_->start(request);
    const std::set<std::string> preferredSet(preferred.begin(), preferred.end());
    std::set<std::string> received;
    bool warned = false;
    bool complete = false;
    // run has switched off throwing from cancelled waits, so the loop checks before and after each
    // one.
    while (true) {
        if (co_await taskCancelled())
            throwCancelled();
        auto event = co_await stream.next();
        if (!event)
            break;
        if (co_await taskCancelled())
            throwCancelled();
        if (cancelled_)
            co_return;
        if (event->kind == EventKind::batch && event->items) {
            const auto& items = *event->items;
            std::set<std::string> batch;
            // A path may come once in the whole answer; a repeat within the batch or from an
            // earlier one is refused before anything is merged.
            for (const auto& item : items) {
                if (!batch.insert(item->path).second || received.contains(item->path))
                    throw ServiceError(L("The file details response is invalid."));
            }
            // With 250 of 256 rows received, a batch of 7 would make 257 and is refused.
            if (received.size() + items.size() > claimed.size())
                throw ServiceError(L("The file details response is invalid."));
            received.insert(batch.begin(), batch.end());
            const auto [sort, hidden] = callbacks_.options();
            auto merged = co_await model_->enrich(items, claimed, sort, hidden);
            // The store may merge without returning a snapshot. If the batch holds a path the
            // views asked for, one is requested so that it shows now.
            if (!merged && std::any_of(batch.begin(), batch.end(), [&](const std::string& path) {
                    return preferredSet.contains(path);
                }))
                merged = co_await model_->snapshot(sort, hidden);
            if (merged && !co_await stopped())
                callbacks_.publish(*merged);
            // Stays set even if a snapshot was just published; the full one at the end of the work
            // clears it.
            dirty_ = true;
            if (!callbacks_.loader)
                co_await client_->acknowledge(request.id);
        } else if (event->kind == EventKind::warning) {
            callbacks_.warning(event->message ? *event->message : L(someDetailsMissing));
            warned = true;
        } else if (event->kind == EventKind::error) {
            throw ServiceError(event->message ? *event->message : L("Cannot read file details"));
        } else if (event->kind == EventKind::complete) {
            complete = true;
        }
    }
    // The end of the stream alone is not success: a complete event must have come before it.
    if (!complete)
        throw ServiceError(L("The file details response ended early."));
    // Missing rows only warn, and only if no warning came with the stream; the next cycle still
    // runs.
    if (received.size() < claimed.size() && !warned)
        callbacks_.warning(L(someDetailsMissing));
}

} // namespace ferrowin
