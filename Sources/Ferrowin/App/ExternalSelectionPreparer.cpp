/*
 * Checks the sources of jobs with a worker and hands each job back, bound, to its completion.
 * prepare() records the job in pending_ and order_; schedule() gives up to runningLimit of them to
 * the scheduler; check() reads the worker's stream, calls bind(), removes the entry, reports the
 * result and schedules again. cancelAll() empties the tables and starts a drain that later checks
 * wait for. Because a check can outlive its entry or the preparer, it works on copies and tests
 * its alive token before it touches members.
 */
#include "App/ExternalSelectionPreparer.hpp"

#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Runtime/Checks.hpp"
#include "Runtime/RunOn.hpp"
#include "Selection/FileSelection.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace ferrowin {
namespace {

Awaitable<bool> preparerCheckCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Copy, move, trash and link.
bool externalKind(OperationKind kind) {
    return kind == OperationKind::copy || kind == OperationKind::move ||
           kind == OperationKind::trash || kind == OperationKind::link;
}

// An empty message ends the check quietly: no result is set and the completion is not called.
struct CheckFailure {
    std::string message;
};

} // namespace

ExternalSelectionPreparer::ExternalSelectionPreparer(std::shared_ptr<WorkerClient> client,
                                                     std::shared_ptr<MetadataScheduler> scheduler,
                                                     asio::any_io_executor main)
    : client_(std::move(client)), scheduler_(std::move(scheduler)), main_(std::move(main)) {}

// Pending completions are destroyed without being called.
ExternalSelectionPreparer::~ExternalSelectionPreparer() {
    closed = true;
    for (const auto& id : scheduled_)
        if (scheduler_)
            scheduler_->cancel(id);
}

// Counts the sources of waiting and running jobs alike: two jobs with 3 and 5 sources give 8.
std::size_t ExternalSelectionPreparer::fileCount() const {
    std::size_t count = 0;
    for (const auto& [id, pending] : pending_)
        count += pending.job.sources.size();
    return count;
}

void ExternalSelectionPreparer::changed() {
    if (onChange)
        onChange();
}

// Every test comes before the first change, so a throw leaves no entry behind and the completion
// is not called.
void ExternalSelectionPreparer::prepare(Job job, Completion completion) {
    FERROWIN_CHECK_MAIN_THREAD();
    if (closed)
        throw ServiceError(L("This window is closing. Paste or drag the files in another window."));
    if (pending_.size() >= pendingLimit || pending_.contains(job.id))
        throw ServiceError(L("Other files are still being checked. Try again after they finish."));
    // A job that already carries source or parent identities is refused, since bind() would
    // overwrite them.
    if (!externalKind(job.kind) || job.sourceIdentities || job.parentIdentities)
        throw ServiceError(L("The external file selection is invalid."));
    if (job.sources.empty() || job.sources.size() > sourceLimit)
        throw ServiceError(L("Select up to 10,000 files for one operation."));
    if (job.kind != OperationKind::trash)
        FileSelection::destinationBinding(job.destinationIdentity);
    FileSelection::validateBindings(job);
    JobOutputBudget::validate(job);
    FileSelection::validateDestructiveSources(job);
    const Uuid id = job.id;
    pending_.emplace(id, Pending{std::move(job), std::move(completion)});
    order_.push_back(id);
    changed();
    schedule();
}

void ExternalSelectionPreparer::schedule() {
    if (closed || !scheduler_)
        return;
    // Walks a copy in arrival order. An entry past the limit stays in pending_ and order_ until a
    // later call finds a free place.
    for (const Uuid id : std::vector(order_.begin(), order_.end())) {
        if (scheduled_.size() >= runningLimit)
            break;
        const auto found = pending_.find(id);
        if (scheduled_.contains(id) || found == pending_.end())
            continue;
        auto request = WorkerRequest::make(Service::selectionSnapshot, "");
        request.paths = found->second.job.sources;
        requestIDs_[id] = request.id;
        scheduled_.insert(id);
        AliveToken alive = alive_.token();
        // The lambda takes copies of the entry and the drain, so cancelAll() can empty pending_
        // without pulling the job from under the check.
        scheduler_->enqueue(id,
                            [this, alive, id, request, pending = found->second,
                             drain = draining_]() -> Awaitable<void> {
                                if (alive.expired())
                                    co_return;
                                co_await check(id, request, pending, drain);
                            });
    }
}

Awaitable<void> ExternalSelectionPreparer::check(Uuid id, WorkerRequest request, Pending pending,
                                                 Task drain) {
    AliveToken alive = alive_.token();
    // Requests cancelled before this job was scheduled are waited out before a new one starts.
    if (drain)
        co_await drain.join();
    // The token is tested first: once it has expired, closed and pending_ may no longer exist.
    const auto current = [&] { return !alive.expired() && !closed && pending_.contains(id); };
    if ((co_await preparerCheckCancelled()) || !current())
        co_return;
    auto client = client_;
    const Uuid requestID = request.id;
    std::optional<Result> result;
    try {
        if (!client)
            throw CheckFailure{L("The selected files could not be checked. Paste or drag them "
                                 "again.")};
        std::vector<FileItem> items;
        bool completed = false;
        auto stream = co_await client->start(std::move(request));
        while (auto event = co_await stream.next()) {
            // Thrown rather than returned, so that the request is still cancelled below.
            if ((co_await preparerCheckCancelled()) || !current())
                throw CheckFailure{};
            if (event->items) {
                // With 3 sources, 2 items received and a batch of 2 more, 4 exceeds 3 and the
                // check fails.
                if (event->kind != EventKind::batch || event->items->size() > batchLimit ||
                    items.size() + event->items->size() > pending.job.sources.size())
                    throw CheckFailure{L("The file check returned inconsistent details. Paste "
                                         "or drag the selection again.")};
                items.insert(items.end(), event->items->begin(), event->items->end());
                co_await client->acknowledge(requestID);
            } else if (event->kind == EventKind::complete) {
                completed = true;
            } else if (event->kind == EventKind::error || event->kind == EventKind::warning) {
                throw CheckFailure{event->message.value_or(
                    L("The selected files could not be checked. Paste or drag them again."))};
            }
        }
        if (co_await preparerCheckCancelled())
            throw CheckFailure{};
        if (!completed)
            throw CheckFailure{L("The file check stopped before completing. Paste or drag the "
                                 "selection again.")};
        result = bind(pending.job, std::move(items));
    } catch (const CheckFailure& failure) {
        if (!failure.message.empty())
            result = failure.message;
    } catch (const ServiceError& error) {
        result = error.message();
    } catch (const std::exception& error) {
        if (!isCancellation(std::current_exception()))
            result = std::string(error.what());
    } catch (...) {
    }
    // Runs after success and failure alike, and outside the handlers because C++ allows no
    // co_await in a catch block. It uses the local client, since the preparer may be gone.
    if (client)
        co_await runOn(client->strand(), client->cancelAndWait(requestID));
    if (!result || alive.expired() || closed || (co_await preparerCheckCancelled()))
        co_return;
    const auto found = pending_.find(id);
    if (found == pending_.end())
        co_return;
    // The entry goes before the completion is called, so the callback sees a count without this
    // job and may prepare another in the freed place.
    Completion completion = std::move(found->second.completion);
    pending_.erase(found);
    std::erase(order_, id);
    scheduled_.erase(id);
    requestIDs_.erase(id);
    changed();
    if (completion)
        completion(std::move(*result));
    // The completion may have destroyed the preparer.
    if (!alive.expired())
        schedule();
}

ExternalSelectionPreparer::Result ExternalSelectionPreparer::bind(const Job& given,
                                                                  std::vector<FileItem> items) {
    Job job = given;
    job.sourceIdentities = FileSelection::bindings(items, job.sources);
    auto parents = FileSelection::sourceParentBindings(items, job.sources);
    // The queue binds the folder a job creates items in with the sources' folders.
    if (job.kind != OperationKind::trash && job.destinationIdentity)
        parents[FileSelection::normalForm(job.destination)] = *job.destinationIdentity;
    job.parentIdentities = std::move(parents);
    // The job now holds identities it lacked in prepare(), so both validations run again; a
    // ServiceError thrown here becomes the result in check().
    FileSelection::validateBindings(job);
    JobOutputBudget::validate(job);
    return job;
}

// Forgets the jobs without calling their completions. Request ids are collected first, because the
// tables are cleared before the drain needs them.
void ExternalSelectionPreparer::cancelAll() {
    FERROWIN_CHECK_MAIN_THREAD();
    std::vector<Uuid> requests;
    for (const auto& [id, request] : requestIDs_)
        requests.push_back(request);
    for (const auto& id : scheduled_)
        if (scheduler_)
            scheduler_->cancel(id);
    scheduled_.clear();
    requestIDs_.clear();
    pending_.clear();
    order_.clear();
    auto client = client_;
    // Each drain waits for the one before and runs to its end, whenever the preparer goes.
    Task previous = draining_;
    // The closure does not capture this, so it can outlast the preparer. Two calls in a row give
    // two drains, the second joining the first; a check scheduled afterwards joins the latest and
    // so waits for both.
    draining_ = Task::start(main_, [client, requests, previous]() -> Awaitable<void> {
        co_await ignoreCancellation();
        if (previous)
            co_await previous.join();
        if (client)
            for (const auto& id : requests)
                co_await runOn(client->strand(), client->cancelAndWait(id));
    });
    changed();
}

} // namespace ferrowin
