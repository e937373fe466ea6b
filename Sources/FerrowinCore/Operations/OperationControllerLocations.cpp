// The controller's side of the temporary-copy lookup: at most four at once, one per job, the
// worker's answer checked before it is written into the job.
#include "Operations/OperationController.hpp"
#include "Publication/OperationLocations.hpp"

#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

// A fifth lookup is refused with a message rather than queued. The limit is compared with the
// number of entries in locationTasks_.
constexpr std::size_t maximumLookups = 4;

// The lead byte of each UTF-8 sequence gives its length, so the index jumps from character to
// character. With a limit of 2, "aéb" advances 1 byte, then 2, and returns the first 3 bytes.
std::string cut(const std::string& text, std::size_t characters) {
    // Counted in code points, never cutting one apart.
    std::size_t at = 0, count = 0;
    while (at < text.size() && count < characters) {
        const auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++count;
    }
    // A sequence broken off at the end of the text can carry the index past the size, so it is
    // brought back.
    return text.substr(0, std::min(at, text.size()));
}

std::string cancellationText() {
    return asio::system_error(asio::error::operation_aborted).what();
}

} // namespace

std::optional<std::string> OperationController::locationMessage(Uuid id) const {
    if (auto it = locationMessages_.find(id); it != locationMessages_.end())
        return it->second;
    return std::nullopt;
}

// Starts at most one lookup per job. The request id and the task are both stored under the job's
// id, and runLookup removes them when it ends.
void OperationController::findTemporaryCopies(Uuid id) {
    if (shuttingDown_ || locationTasks_.contains(id))
        return;
    const Job* job = find(id);
    if (!job || !OperationLocations::canRecover(*job))
        return;
    if (locationTasks_.size() >= maximumLookups) {
        locationMessages_[id] =
            "Other temporary-copy lookups are still running. Try again when one finishes.";
        if (observer_)
            observer_->queueChanged();
        return;
    }
    auto request = WorkerRequest::make(Service::operationLocations, "",
                                       OperationLocations::lookupRecord(*job));
    locationRequests_[id] = request.id;
    locationMessages_.erase(id);
    // The task holds the controller weakly until it runs, so a waiting lookup does not keep it
    // alive. From then on runLookup holds a strong reference.
    locationTasks_[id] = start([weak = weak_from_this(), id, request]() -> Awaitable<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        co_await self->runLookup(id, request, *request.job);
    });
    if (observer_)
        observer_->queueChanged();
}

// The parameter asked is the job as it was sent. It is compared with the live job once the answer
// is in, because the queue can change during each wait.
Awaitable<void> OperationController::runLookup(Uuid id, WorkerRequest request, Job asked) {
    auto self = shared_from_this();
    std::optional<std::vector<FilePair>> pairs;
    std::optional<std::int64_t> count;
    std::optional<std::string> message;
    bool complete = false;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // A task cancelled before it got this far stops without starting a worker.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            throwCancelled();
        auto stream = co_await client_->start(request);
        for (;;) {
            auto event = co_await stream.next();
            if (!event)
                break;
            if (event->kind == EventKind::operationLocations) {
                pairs = event->pairs;
                count = event->retainedCopyCount;
                message = event->message;
            } else if (event->kind == EventKind::complete) {
                complete = true;
            } else if (event->kind == EventKind::error) {
                throw ServiceError(
                    event->message.value_or("Temporary copies could not be located."));
            }
        }
        // The stream can end without a complete event, so that is checked as well as the figures.
        // The count may exceed the listed pairs: 100 pairs with a count of 250 pass, 5 pairs with
        // a count of 3 do not.
        if (!complete || !pairs || pairs->size() > 100 || !count ||
            *count < static_cast<std::int64_t>(pairs->size()))
            throw ServiceError("The temporary-copy lookup did not finish.");
        state = co_await asio::this_coro::cancellation_state;
        cancelled = state.cancelled() != asio::cancellation_type::none;
        const Job* job = find(id);
        if (shuttingDown_ || cancelled || !job || !OperationLocations::canRecover(*job) ||
            job->sources != asked.sources || job->destination != asked.destination ||
            job->kind != asked.kind)
            throwCancelled();
        // A scratch job carries the pairs through retained(). If fewer come back than went in, the
        // whole answer is refused and the real job stays untouched.
        Job reported;
        reported.retainedCopies = *pairs;
        if (OperationLocations::retained(reported).size() < pairs->size())
            throw ServiceError("The temporary-copy locations are incomplete.");
        Job* target = edit(id);
        // A message without pairs leaves the job's earlier record as it is. A message with pairs
        // stores them but clears the count, and without a message both are stored, even when
        // empty.
        if (!message || !pairs->empty()) {
            target->retainedCopies = *pairs;
            if (message)
                target->retainedCopyCount.reset();
            else
                target->retainedCopyCount = *count;
        }
        if (message)
            locationMessages_[id] = *message;
        else if (pairs->empty())
            locationMessages_[id] =
                "No temporary-copy locations were found in this operation\u2019s saved records.";
        else
            locationMessages_.erase(id);
    } catch (...) {
        // The exception is kept for later because co_await is not allowed inside a handler.
        failure = std::current_exception();
    }
    if (failure) {
        // The flag is set only after the stream has ended, so after an earlier failure the task's
        // own state is asked again.
        bool taskWasCancelled = cancelled;
        if (!taskWasCancelled) {
            try {
                auto state = co_await asio::this_coro::cancellation_state;
                taskWasCancelled = state.cancelled() != asio::cancellation_type::none;
            } catch (...) {
                taskWasCancelled = true;
            }
        }
        if (!shuttingDown_ && !taskWasCancelled) {
            const std::string text =
                isCancellation(failure) ? cancellationText() : describe(failure);
            locationMessages_[id] = cut(text, 500);
        }
    }
    // The worker is stopped in any case; a cancelled task still reaches the client.
    detach([self, request = request.id]() -> Awaitable<void> {
        co_await self->client_->cancel(request);
    });
    // Reached after success and failure alike. This frees the slot and lets the same job be looked
    // up again.
    locationTasks_.erase(id);
    locationRequests_.erase(id);
    changed();
}

} // namespace ferrowin
