/*
 * Drives the job queue from arrival to end. A queued job is stored, schedule() picks it, and
 * runJob starts its worker, hands the worker's events to apply and leaves through endJob, which
 * schedules again. The control methods change the job's state at once and settle with the worker
 * in a detached coroutine, which checks the state again after it has waited. Most changes end in
 * changed(), which tells the observer, rearms the history timer and arms a delayed save. Once
 * shuttingDown_ is set, changed() and schedule() do nothing, so only flush() still stores the
 * list.
 */
#include "Operations/OperationController.hpp"

#include "Model/FailureText.hpp"
#include "Model/ServiceError.hpp"
#include "Operations/OperationPresentation.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr std::string_view interrupted = "Interrupted operation. Resume to continue safely.";
// The shortest wait between a change and its save. Each new change restarts it: with changes 50 ms
// apart, the save comes 200 ms after the last.
constexpr auto debounce = std::chrono::milliseconds(200);

Awaitable<bool> taskCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

bool unfinished(const Job& job) {
    return !terminal(job.state);
}

// Keeps fractions of a second down to the clock's own tick; what is finer is cut off, not rounded.
Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

} // namespace

std::string OperationController::describe(std::exception_ptr error) {
    return failureText(error, "Operation failed");
}

// The default back end is built over the same client that carries conflict replies and
// cancellations, so both reach the same workers. The controller must be held by a shared_ptr,
// because its methods call shared_from_this().
std::shared_ptr<OperationController> OperationController::create(
    asio::any_io_executor main, Clock& clock, std::shared_ptr<StateStore> store,
    std::shared_ptr<WorkerGateway> client, std::shared_ptr<TransferBackend> backend) {
    if (!backend)
        backend = std::make_shared<NativeProcessBackend>(client);
    return std::make_shared<OperationController>(std::move(main), clock, std::move(store),
                                                 std::move(client), std::move(backend));
}

OperationController::OperationController(asio::any_io_executor main, Clock& clock,
                                         std::shared_ptr<StateStore> store,
                                         std::shared_ptr<WorkerGateway> client,
                                         std::shared_ptr<TransferBackend> backend)
    : main_(std::move(main)), clock_(clock), store_(std::move(store)), client_(std::move(client)),
      backend_(std::move(backend)) {}

// Bodies run on main_ and interleave only where they await, so state read and changed between two
// awaits needs no lock.
Task OperationController::start(std::function<Awaitable<void>()> body) {
    return Task::start(main_, std::move(body));
}

void OperationController::detach(std::function<Awaitable<void>()> body) {
    Task::detach(main_, std::move(body));
}

// ---- queueing -----------------------------------------------------------------------------

void OperationController::enqueue(Job job) {
    // A job that arrives during shutdown is dropped without a word to the caller.
    if (shuttingDown_)
        return;
    // Copied first, because the job is moved into the list on the next line.
    const Uuid id = job.id;
    jobs_.push_back(std::move(job));
    detach([self = shared_from_this(), id]() -> Awaitable<void> {
        try {
            co_await self->saveJobs();
        } catch (...) {
            // A job that could not be stored is marked failed and this coroutine does not go on to
            // schedule it, since a crash would leave no record of it.
            self->fail(id, describe(std::current_exception()));
            co_return;
        }
        self->schedule();
        if (self->observer_)
            self->observer_->queueChanged();
    });
}

// Marks each picked job running before its task gets a turn, then either wakes the worker it
// already has or starts a new run. Safe to call again at every change: a job with an entry in
// tasks_ never gets a second run here.
void OperationController::schedule() {
    if (shuttingDown_)
        return;
    for (const auto& id : QueueScheduler::next(jobs_, concurrency_)) {
        Job* job = edit(id);
        if (!job)
            continue;
        job->state = JobState::running;
        // Clears the text of an earlier failure or interruption, which no longer holds once the
        // job runs again.
        job->error.reset();
        // Stays set when the job is paused or queued again; cancel() reads it to tell a job that
        // may have touched files from one that never began.
        job->hasStarted = true;
        if (tasks_.contains(id)) {
            // A paused job whose worker is still suspended: let it continue.
            detach([self = shared_from_this(), id]() -> Awaitable<void> {
                try {
                    co_await self->backend_->resume(id);
                } catch (...) {
                }
            });
            continue;
        }
        // Names this run, so that a late end of an earlier run of the same job cannot remove the
        // entry of a newer one.
        const auto token = ++nextToken_;
        // The body holds the controller weakly until it first runs, so a task not yet begun does
        // not keep it alive. The job is taken here, after the changes above, so the worker is
        // started on the job as scheduled.
        auto body = [weak = weak_from_this(), id, scheduled = jobs_.shared(id),
                     token]() mutable -> Awaitable<void> {
            auto self = weak.lock();
            if (!self)
                co_return;
            co_await self->runJob(id, std::move(scheduled), token);
        };
        tasks_[id] = JobTask{start(std::move(body)), token};
    }
    changed();
}

// The message goes into the job for the user; the log gets only the id and a fixed placeholder, as
// the text may name the user's files.
void OperationController::fail(Uuid id, const std::string& message) {
    logger_.error("Operation " + id.text() + " failed: " + std::string(platform::Logger::redacted));
    Job* job = edit(id);
    if (!job)
        return;
    job->state = JobState::failed;
    job->error = message;
    changed();
}

void OperationController::changed() {
    if (shuttingDown_)
        return;
    if (observer_)
        observer_->queueChanged();
    refreshHistoryLater();
    saveLater();
}

void OperationController::saveLater() {
    // A change during a save is saved by one more save after it, of the list as it is then.
    if (saving_) {
        // settledSave reads this flag when its save ends and arms the next one.
        saveAgain_ = true;
        return;
    }
    // The jobs are saved once the change has settled, not at every event of a running job; and
    // since every save writes the whole list, it grows with the session's finished jobs: the
    // next save waits four times as long as the last one took, so that the store writes the
    // list at most a fifth of the time however long it has grown.
    const auto spaced = lastSaveEnded_ + 4 * lastSaveTook_;
    // A save that took 2 s and ended at 10 s gives 10 + 4 * 2 = 18: a change at 11 s waits 7 s,
    // and one at 30 s waits only the 200 ms.
    const auto wait = std::max<Clock::Duration>(debounce, spaced - clock_.now());
    // Replacing the handle cancels the earlier task if it still sleeps, so a burst of changes
    // leads to one save.
    saveTask_ = start([self = shared_from_this(), wait]() -> Awaitable<void> {
        co_await self->clock_.sleepFor(wait);
        // Past its sleep the save completes even when a newer change cancels this task.
        self->detach([self]() -> Awaitable<void> { co_await self->settledSave(); });
    });
}

// Runs one save at a time and measures it for the spacing in saveLater. A failed save is passed
// over: the next one writes the whole list anyway.
Awaitable<void> OperationController::settledSave() {
    // A detached save can get its turn while another is under way; it leaves only the mark, and
    // the running one arms its successor.
    if (saving_) {
        saveAgain_ = true;
        co_return;
    }
    saving_ = true;
    saveAgain_ = false;
    const auto begun = clock_.now();
    try {
        co_await saveJobs();
    } catch (...) {
    }
    lastSaveEnded_ = clock_.now();
    lastSaveTook_ = lastSaveEnded_ - begun;
    // Must be cleared before saveLater(), which would otherwise just set saveAgain_ and arm
    // nothing.
    saving_ = false;
    if (saveAgain_ && !shuttingDown_)
        saveLater();
}

// Keeps one timer, for the job that expires soonest: with delays of 30 s and 12 s it sleeps 12 s,
// tells the observer to look again and then rearms for the next. Without a job that expires there
// is no timer.
void OperationController::refreshHistoryLater() {
    historyTask_ = Task();
    if (shuttingDown_)
        return;
    const double now = clock_.wallSeconds();
    std::optional<double> soonest;
    for (const auto& job : jobs_)
        if (const auto delay = OperationHistory::expiryDelay(job, now))
            soonest = soonest ? std::min(*soonest, *delay) : *delay;
    if (!soonest)
        return;
    historyTask_ = start([weak = weak_from_this(), delay = *soonest]() -> Awaitable<void> {
        Clock* clock;
        {
            // The strong reference ends with this block, so a long sleep does not keep the
            // controller alive. The clock is used through a plain pointer meanwhile and must
            // outlive the sleep.
            auto self = weak.lock();
            if (!self)
                co_return;
            clock = &self->clock_;
        }
        co_await clock->sleepFor(seconds(delay));
        auto self = weak.lock();
        if (!self || self->shuttingDown_)
            co_return;
        if (self->observer_)
            self->observer_->queueChanged();
        // This replaces the handle of the very task that is running, so it has to be the last
        // step: nothing may be awaited after it.
        self->refreshHistoryLater();
    });
}

// The views point at the queue's own jobs, in queue order; use them before the queue next changes.
JobViews OperationController::visibleJobs(double now) const {
    JobViews visible;
    for (const auto& job : jobs_)
        if (OperationHistory::visible(job, now))
            visible.push_back(&job);
    return visible;
}

// Only hides a finished job: it stays in the list and is stored with the mark. A job that has not
// ended is left alone.
void OperationController::dismiss(Uuid id) {
    Job* job = edit(id);
    if (!job || !terminal(job->state))
        return;
    job->hiddenFromHistory = true;
    changed();
}

// ---- persistence --------------------------------------------------------------------------

void OperationController::adopt(std::vector<Job> stored) {
    const double now = clock_.wallSeconds();
    completedStored_.clear();
    for (auto& job : stored) {
        if (job.state == JobState::completed)
            completedStored_.push_back(job.id);
        job.updated = OperationHistory::restoredDate(job.updated, now);
        // A failed job was not cut off: it comes back failed, with its own error.
        if (!unfinished(job) || job.state == JobState::failed)
            continue;
        // A missing mark is read as "started" for these kinds, so that once the job is resumed and
        // queued again, cancel() pauses it instead of ending it as if nothing had been done. A
        // stored false is kept.
        if ((job.kind == OperationKind::batchRename || job.kind == OperationKind::group) &&
            !job.hasStarted)
            job.hasStarted = true;
        job.state = JobState::paused;
        job.error = std::string(interrupted);
    }
    // Jobs queued before the stored list could be read stay behind it.
    JobList queued = std::move(jobs_);
    // The stored jobs go first and win over a queued job with the same id: stored A, B and queued
    // B, C give A, B, C. The index moves only past a job left behind, since takeFrom takes the job
    // out of the old list.
    jobs_ = JobList(std::move(stored));
    for (std::size_t index = 0; index < queued.size();)
        if (jobs_.find(queued[index].id))
            ++index;
        else
            jobs_.takeFrom(queued, index);
}

Awaitable<void> OperationController::restore() {
    try {
        auto stored = co_await store_->load<std::vector<Job>>("jobs");
        loaded_ = true;
        // Jobs queued before this point are dropped, so adopt() finds nothing to put behind the
        // stored ones.
        jobs_.clear();
        adopt(stored ? std::move(*stored) : std::vector<Job>{});
    } catch (const ServiceError& error) {
        // The list could not be read: nothing is saved over it until it has been.
        logger_.error("Operation queue could not be loaded: " + error.message());
    } catch (...) {
        // A list that no longer decodes starts the queue empty and is replaced by the next save.
        loaded_ = true;
        jobs_.clear();
    }
    if (observer_)
        observer_->queueChanged();
    refreshHistoryLater();
}

// Reads the stored list once for all who need it: a second caller finds loadTask_ still running
// and waits for the same read.
Awaitable<void> OperationController::ensureLoaded() {
    if (loaded_)
        co_return;
    if (loadTask_.isDone()) {
        loadTask_ = start([self = shared_from_this()]() -> Awaitable<void> {
            std::vector<Job> stored;
            try {
                if (auto loaded = co_await self->store_->load<std::vector<Job>>("jobs"))
                    stored = std::move(*loaded);
            } catch (const ServiceError&) {
                // Ends the load with loaded_ still false, so the waiting save fails instead of
                // overwriting the stored list, and the next save tries the read again.
                throw;
            } catch (...) {
                stored.clear();
            }
            // restore() may have read the list during the await; adopting it a second time would
            // undo changes made since.
            if (self->loaded_)
                co_return;
            self->loaded_ = true;
            self->adopt(std::move(stored));
            // The list is adopted during shutdown too, so that a last flush() can save it; only
            // the notices are left out.
            if (!self->shuttingDown_) {
                if (self->observer_)
                    self->observer_->queueChanged();
                self->refreshHistoryLater();
            }
        });
    }
    co_await loadTask_.join();
}

Awaitable<void> OperationController::saveJobs() {
    if (!loaded_)
        co_await ensureLoaded();
    // The list is encoded here, after any load, so it includes the stored jobs. A change made
    // while the bytes are being written waits for the next save.
    co_await store_->saveBytes("jobs", jobs_.encoded());
}

// Drops a save that is still waiting out its delay and writes the list at once.
Awaitable<void> OperationController::flush() {
    saveTask_.cancel();
    try {
        co_await saveJobs();
    } catch (...) {
    }
}

// ---- the job task -------------------------------------------------------------------------

void OperationController::endJob(const Uuid& id, std::uint64_t token) {
    if (auto it = tasks_.find(id); it != tasks_.end() && it->second.token == token)
        tasks_.erase(it);
    backend_->finished(id);
    changed();
    schedule();
}

// An error is expected while a worker is being stopped for a rollback or a shutdown, so it is
// ignored then. A job that has already ended or failed also keeps its state and its first message.
void OperationController::jobFailure(const Uuid& id, std::exception_ptr error) {
    if (shuttingDown_ || cancellingReplacements_.contains(id))
        return;
    const Job* job = find(id);
    if (job && (job->state == JobState::queued || job->state == JobState::running ||
                job->state == JobState::paused || job->state == JobState::conflict))
        fail(id, describe(error));
}

// The job must be in the queue: runJob checks this just before the call, with no await in between.
// While a rollback is being prepared, progress is still taken in, but conflicts, errors and final
// records are ignored, because the job will run again.
bool OperationController::apply(const Uuid& id, const WorkerEvent& event,
                                std::vector<FilePair>& resultsAhead) {
    Job* job = edit(id);
    const bool stopping = cancellingReplacements_.contains(id);
    const auto kind = event.kind;
    if (kind == EventKind::progress) {
        // Gathered before the check for a job, as an event may carry results alone.
        if (event.pairs)
            resultsAhead.insert(resultsAhead.end(), event.pairs->begin(), event.pairs->end());
        if (!event.job)
            return false;
        job->takeProgress(*event.job);
    } else if (kind == EventKind::conflict) {
        if (stopping)
            return false;
        job->state = JobState::conflict;
        if (event.conflict && observer_)
            observer_->conflictArrived(id, *event.conflict);
    } else if (kind == EventKind::completed || kind == EventKind::cancelled) {
        // A final event without a job counts as no end, so runJob reports a job still running as
        // stopped early.
        if (!event.job || stopping)
            return false;
        *job = *event.job;
        // The final record replaced the whole job, so results sent earlier are put in front of its
        // own: 1, 2 ahead and 3 in the record give 1, 2, 3.
        job->results.insert(job->results.begin(), std::make_move_iterator(resultsAhead.begin()),
                            std::make_move_iterator(resultsAhead.end()));
        resultsAhead.clear();
        // Held, not copied: the observer may change the queue while it looks at the job.
        if (observer_)
            observer_->jobCompleted(*jobs_.shared(id));
        return true;
    } else if (kind == EventKind::error) {
        // Returns false like other events that are not final; runJob then finds the job failed,
        // not running, and leaves this message in place.
        if (!stopping)
            fail(id, event.message.value_or("Operation failed"));
    }
    return false;
}

// One run of a job: start the worker, settle what the user did meanwhile, apply events until the
// stream ends, then free the place. Every way out removes this run's entry from tasks_, if it is
// still its own.
Awaitable<void> OperationController::runJob(Uuid id, std::shared_ptr<const Job> scheduled,
                                            std::uint64_t token) {
    // Keeps the controller alive over every await below.
    auto self = shared_from_this();
    {
        const Job* job = find(id);
        // The job may have been paused, cancelled or removed between schedule() and this first
        // turn; no worker has been started yet, so letting go of the entry is enough.
        if (!job || co_await taskCancelled() || shuttingDown_ ||
            (job->state != JobState::queued && job->state != JobState::running)) {
            if (auto it = tasks_.find(id); it != tasks_.end() && it->second.token == token)
                tasks_.erase(it);
            changed();
            schedule();
            co_return;
        }
    }

    WorkerEventStream stream;
    std::exception_ptr failure;
    try {
        stream = co_await backend_->start(*scheduled);
    } catch (...) {
        failure = std::current_exception();
    }
    scheduled.reset();
    if (failure) {
        jobFailure(id, failure);
        endJob(id, token);
        co_return;
    }

    {
        const Job* job = find(id);
        // The same check after the worker has started: a cancellation during the start may have
        // come too early to reach it, so the worker is cancelled again here.
        if (!job || co_await taskCancelled() || job->state == JobState::cancelled) {
            try {
                co_await backend_->cancel(id);
            } catch (...) {
            }
            if (auto it = tasks_.find(id); it != tasks_.end() && it->second.token == token)
                tasks_.erase(it);
            backend_->finished(id);
            schedule();
            co_return;
        }
        // Queued here means paused and then resumed during the start. The worker is suspended all
        // the same; schedule() finds the entry in tasks_ when the job's turn comes and lets it
        // continue.
        if (job->state == JobState::queued || job->state == JobState::paused) {
            // Paused while the worker was starting: suspend it at once.
            try {
                co_await backend_->pause(id);
            } catch (...) {
            }
        }
    }

    bool finalApplied = false;
    std::vector<FilePair> resultsAhead;
    try {
        for (;;) {
            auto event = co_await stream.next();
            if (!event || shuttingDown_ || !find(id))
                break;
            // apply() stands on the left so that it runs for every event; the other way round,
            // events after a final one would be skipped.
            finalApplied = apply(id, *event, resultsAhead) || finalApplied;
            changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        jobFailure(id, failure);
    } else if (!finalApplied) {
        // The stream ended without an error or a final record. Only a job still marked running is
        // failed; one that is paused or has failed already keeps its state.
        const Job* job = find(id);
        if (job && job->state == JobState::running)
            fail(id, "Worker stopped before completing. Resume to recover.");
    }
    endJob(id, token);
}

// ---- control ------------------------------------------------------------------------------

void OperationController::pause(Uuid id) {
    Job* job = edit(id);
    if (!job || job->state != JobState::running)
        return;
    job->state = JobState::paused;
    detach([self = shared_from_this(), id]() -> Awaitable<void> {
        const Job* job = self->find(id);
        // The job may have ended or be running again by the time this coroutine gets its turn, and
        // then the worker must not be suspended.
        if (job && (job->state == JobState::queued || job->state == JobState::paused)) {
            co_await self->backend_->pause(id);
            job = self->find(id);
            // If the job was set running again during the await, the resume sent by schedule() may
            // have reached the worker before this pause, so it is sent once more.
            if (job && job->state == JobState::running) {
                try {
                    co_await self->backend_->resume(id);
                } catch (...) {
                }
            }
        }
        self->changed();
        self->schedule();
    });
}

// Puts a paused or failed job back in the queue; schedule() then decides whether to wake its
// suspended worker or start a new one.
void OperationController::resume(Uuid id) {
    logger_.info("Resuming operation " + id.text());
    Job* job = edit(id);
    if (!job || (job->state != JobState::paused && job->state != JobState::failed))
        return;
    if (retrying_.contains(id) || cancellingReplacements_.contains(id))
        return;
    // The failed run has not ended yet. Queued now, the job would be taken by schedule() for one
    // with a suspended worker, so the old run is stopped and awaited first.
    if (job->state == JobState::failed && tasks_.contains(id)) {
        // Makes a second resume() do nothing while the old run is being stopped.
        retrying_.insert(id);
        detach([self = shared_from_this(), id, old = tasks_[id].task]() -> Awaitable<void> {
            try {
                co_await self->backend_->cancel(id);
            } catch (...) {
            }
            old.cancel();
            try {
                co_await old.join();
            } catch (...) {
            }
            self->retrying_.erase(id);
            // Looked up again after the waits: a job cancelled or removed meanwhile is not queued.
            if (Job* job = self->edit(id); job && job->state == JobState::failed) {
                job->state = JobState::queued;
                self->schedule();
            }
        });
        return;
    }
    job->state = JobState::queued;
    schedule();
}

// Takes one of three ways: a rollback run where files may need putting right, a pause for a begun
// rename or group, which can then be resumed, or an immediate end for the rest.
void OperationController::cancel(Uuid id) {
    Job* job = edit(id);
    if (!job || terminal(job->state))
        return;
    // The state counts as well as the mark, since any state but queued means the job has been
    // picked before.
    const bool begun = job->hasStarted.value_or(false) || job->state != JobState::queued;
    // A begun copy, move, compress, extract or put-back may have staged items in its
    // destination and, for a move or a put-back, removed some originals: the run with the
    // rollback request settles both.
    const bool staging = job->kind == OperationKind::archive ||
                         job->kind == OperationKind::extract || job->kind == OperationKind::copy ||
                         job->kind == OperationKind::move || job->kind == OperationKind::restore;
    if (job->replacementApproved.value_or(false) || (staging && begun)) {
        cancelReplacement(id);
        return;
    }
    if ((job->kind == OperationKind::batchRename || job->kind == OperationKind::group) && begun) {
        // The worker is waiting for an answer that will not come, so it is cancelled rather than
        // suspended, and the job stays resumable.
        if (job->state == JobState::conflict) {
            job->state = JobState::paused;
            detach([self = shared_from_this(), id]() -> Awaitable<void> {
                co_await self->backend_->cancel(id);
                self->changed();
                self->schedule();
            });
        } else if (job->state == JobState::queued) {
            job->state = JobState::paused;
            changed();
            schedule();
        } else {
            pause(id);
        }
        return;
    }
    // Set before the task is cancelled, so that a runJob still starting its worker sees the state
    // and stops it.
    job->state = JobState::cancelled;
    job->updated = clock_.wallSeconds();
    if (auto it = tasks_.find(id); it != tasks_.end()) {
        it->second.task.cancel();
        tasks_.erase(it);
    }
    detach([self = shared_from_this(), id]() -> Awaitable<void> {
        co_await self->backend_->cancel(id);
        self->schedule();
    });
    changed();
}

// Stops the current run completely, then queues the job again with rollbackRequested set, so that
// the next run does the cleanup. A second call during this does nothing.
void OperationController::cancelReplacement(Uuid id) {
    Job* job = edit(id);
    if (!job || cancellingReplacements_.contains(id))
        return;
    // From here until it is erased, apply() and jobFailure() ignore how the old worker ends, and
    // resume() refuses the job.
    cancellingReplacements_.insert(id);
    job->rollbackRequested = true;
    job->state = JobState::paused;
    const bool artifact =
        job->kind == OperationKind::archive || job->kind == OperationKind::extract;
    job->error = job->replacementApproved.value_or(false)
                     ? "Stopping replacement before cancellation recovery\u2026"
                 : artifact ? "Stopping archive operation before temporary-output cleanup\u2026"
                            : "Stopping transfer before temporary-copy cleanup\u2026";
    // A copy of the handle, because endJob may erase the entry before the coroutine below joins
    // the task.
    Task old;
    if (auto it = tasks_.find(id); it != tasks_.end())
        old = it->second.task;
    detach([self = shared_from_this(), id, old]() -> Awaitable<void> {
        try {
            // The request is stored before the worker is stopped, so after a crash the resumed job
            // still knows that it has to roll back.
            co_await self->saveJobs();
        } catch (...) {
            self->cancellingReplacements_.erase(id);
            self->fail(id, describe(std::current_exception()));
            co_return;
        }
        co_await self->backend_->cancel(id);
        // Waits until the worker is gone and then for its task, so that the rollback run never
        // works on the same files beside the old one.
        co_await self->client_->cancelAndWait(id);
        if (old) {
            try {
                co_await old.join();
            } catch (...) {
            }
        }
        self->cancellingReplacements_.erase(id);
        // The job stays paused with its request stored, and the rollback runs when it is resumed
        // after the next launch.
        if (self->shuttingDown_)
            co_return;
        if (Job* job = self->edit(id); job && job->rollbackRequested.value_or(false)) {
            job->state = JobState::queued;
            job->error.reset();
            self->changed();
            self->schedule();
        }
    });
    changed();
}

// Passes the user's answer to the waiting worker. Only a job in conflict takes one, and its state
// changes at once, so a second answer to the same conflict is ignored.
void OperationController::resolve(Uuid id, ConflictReply reply) {
    Job* job = edit(id);
    if (!job || job->state != JobState::conflict || shuttingDown_)
        return;
    if (reply.action == "cancel") {
        cancel(id);
        return;
    }
    // Stored before the worker hears of it: cancel() reads this mark to choose the rollback, also
    // after a crash in the middle of the replacement.
    if (reply.action == "replace")
        job->replacementApproved = true;
    job->state = JobState::running;
    detach([self = shared_from_this(), id, reply]() -> Awaitable<void> {
        try {
            co_await self->saveJobs();
        } catch (...) {
            self->fail(id, describe(std::current_exception()));
            co_return;
        }
        // The job may have been cancelled during the save; its worker then gets no answer.
        const Job* job = self->find(id);
        if (!job || terminal(job->state) || self->shuttingDown_)
            co_return;
        try {
            co_await self->client_->reply(reply, id);
        } catch (...) {
            self->fail(id, describe(std::current_exception()));
        }
    });
    changed();
}

// Pauses what is active and stops the tasks. The caller still has to await flush(), because
// changed() no longer arms a save for the states set here.
void OperationController::prepareForShutdown() {
    // Set first, so that tasks ending below neither start waiting jobs nor mark theirs as failed.
    shuttingDown_ = true;
    for (std::size_t index = 0; index < jobs_.size(); ++index)
        if (const auto state = jobs_[index].state;
            state == JobState::queued || state == JobState::running || state == JobState::conflict)
            jobs_.edit(index).state = JobState::paused;
    for (auto& [id, entry] : tasks_)
        entry.task.cancel();
    saveTask_.cancel();
    historyTask_.cancel();
    // Copied out, since the map may change while the cancellations are awaited one after another.
    std::vector<Uuid> requests;
    for (auto& [id, task] : locationTasks_)
        task.cancel();
    for (auto& [id, request] : locationRequests_)
        requests.push_back(request);
    detach([self = shared_from_this(), requests]() -> Awaitable<void> {
        for (const auto& request : requests)
            co_await self->client_->cancel(request);
    });
}

} // namespace ferrowin
