#pragma once
// The application's queue of file operations. Every job the user starts is queued here, kept
// in the state store under "jobs", started in a worker within the concurrency the user chose,
// followed through its events, paused, resumed and cancelled; conflicts go to the user and
// their answers back to the worker. After a quit or a crash the queue comes back with every
// unfinished job paused. Everything runs on the main executor; the tasks it starts suspend
// only while they await the store, the back end or the worker client, and look their job up
// again by id after every suspension.

#include "Model/ApplicationIdentifier.hpp"
#include "Model/Job.hpp"
#include "Model/JobList.hpp"
#include "Operations/StateStore.hpp"
#include "Operations/TransferBackend.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// What the queue tells the user interface, on the main executor: the queue changed, a job
// completed, a worker waits for the answer to a conflict.
class OperationObserver {
public:
    virtual void queueChanged() = 0;
    virtual void jobCompleted(const Job& job) = 0;
    virtual void conflictArrived(Uuid id, const Conflict& conflict) = 0;

    virtual ~OperationObserver() = default;
};

class OperationController : public std::enable_shared_from_this<OperationController> {
public:
    // The back end defaults to a NativeProcessBackend over the client.
    static std::shared_ptr<OperationController>
    create(asio::any_io_executor main, Clock& clock, std::shared_ptr<StateStore> store,
           std::shared_ptr<WorkerGateway> client, std::shared_ptr<TransferBackend> backend = {});

    // Readable by the user interface, in queue order.
    const JobList& jobs() const noexcept { return jobs_; }

    // The one observer, kept as long as the queue; none tells no one.
    void setObserver(std::shared_ptr<OperationObserver> observer) noexcept {
        observer_ = std::move(observer);
    }
    // How many jobs may be active at once; clamped to 1…4 when scheduling.
    void setConcurrency(std::int64_t concurrency) noexcept { concurrency_ = concurrency; }
    std::int64_t concurrency() const noexcept { return concurrency_; }

    // Queueing and scheduling.
    void enqueue(Job job);
    void schedule();
    JobViews visibleJobs(double now) const;
    void dismiss(Uuid id);
    // Replaces the queue with the stored one, every unfinished job paused as interrupted.
    Awaitable<void> restore();
    // The jobs the stored queue held as completed when it was last read; their checkpoint
    // folders are no longer needed (FinishedCheckpoints.hpp).
    const std::vector<Uuid>& completedWhenRestored() const noexcept { return completedStored_; }
    void fail(Uuid id, const std::string& message);

    // Job control.
    void pause(Uuid id);
    void resume(Uuid id);
    void cancel(Uuid id);
    void resolve(Uuid id, ConflictReply reply);
    void prepareForShutdown();
    // Saves the queue now, also while shutting down; a failure is ignored.
    Awaitable<void> flush();

    // Temporary copies left by a cancelled replacement.
    void findTemporaryCopies(Uuid id);
    bool isFindingLocations(Uuid id) const { return locationTasks_.contains(id); }
    std::optional<std::string> locationMessage(Uuid id) const;

    OperationController(asio::any_io_executor main, Clock& clock, std::shared_ptr<StateStore> store,
                        std::shared_ptr<WorkerGateway> client,
                        std::shared_ptr<TransferBackend> backend);

private:
    std::shared_ptr<OperationObserver> observer_;
    std::int64_t concurrency_ = 4;
    struct JobRun;
    struct LocationLookup;

    // The user-facing text of an error: a ServiceError's message, another error's description.
    static std::string describe(std::exception_ptr error);
    const Job* find(const Uuid& id) const { return jobs_.find(id); }
    // The job to change in place (JobList::edit).
    Job* edit(const Uuid& id) { return jobs_.edit(id); }
    void changed();
    // Arms the settled save of the list; one at a time, spaced by the time the last one took.
    void saveLater();
    Awaitable<void> settledSave();
    void refreshHistoryLater();
    void cancelReplacement(Uuid id);
    // A task this controller keeps (cancelled when its handle is dropped or replaced), and one
    // that runs to its end on its own.
    Task start(std::function<Awaitable<void>()> body);
    void detach(std::function<Awaitable<void>()> body);

    // Saves the list as it is when the save begins. Until the stored queue has been read once,
    // it is read first and kept ahead of what was queued meanwhile, so a failed read never leads
    // to a save that wipes it.
    Awaitable<void> saveJobs();
    Awaitable<void> ensureLoaded();
    // Takes in a stored list: interrupted jobs come back paused, ahead of the current ones.
    void adopt(std::vector<Job> stored);
    // Starts the job's worker on `job`, the job as it was scheduled, and then lets go of it, so
    // that the job's changes while it runs need no copy of it.
    Awaitable<void> runJob(Uuid id, std::shared_ptr<const Job> job, std::uint64_t token);
    // Applies one event of the job's worker; true when it was a final event with a job.
    // Results sent ahead of a final record too large for one frame wait in resultsAhead.
    bool apply(const Uuid& id, const WorkerEvent& event, std::vector<FilePair>& resultsAhead);
    void jobFailure(const Uuid& id, std::exception_ptr error);
    void endJob(const Uuid& id, std::uint64_t token);
    Awaitable<void> runLookup(Uuid id, WorkerRequest request, Job asked);

    asio::any_io_executor main_;
    Clock& clock_;
    std::shared_ptr<StateStore> store_;
    std::shared_ptr<WorkerGateway> client_;
    std::shared_ptr<TransferBackend> backend_;
    JobList jobs_;
    platform::Logger logger_{applicationIdentifier, "operations"};
    struct JobTask {
        Task task;
        std::uint64_t token = 0;
    };
    std::map<Uuid, JobTask> tasks_;
    std::uint64_t nextToken_ = 0;
    Task saveTask_;
    bool saving_ = false;
    bool saveAgain_ = false;
    Clock::TimePoint lastSaveEnded_{};
    Clock::Duration lastSaveTook_{};
    std::set<Uuid> retrying_;
    bool shuttingDown_ = false;
    Task historyTask_;
    std::map<Uuid, Task> locationTasks_;
    std::map<Uuid, Uuid> locationRequests_;
    std::map<Uuid, std::string> locationMessages_;
    std::set<Uuid> cancellingReplacements_;
    bool loaded_ = false;
    Task loadTask_;
    std::vector<Uuid> completedStored_;
};

} // namespace ferrowin
