#pragma once
// The check of jobs whose sources came from outside the application (files pasted or dropped
// from another program): they carry bare paths, so a worker takes a snapshot of the sources
// ("selection-snapshot"), the job is bound to the identities it found and validated again, and
// only then handed back to be queued. One preparer per window: at most 32 checks wait and two
// run; closing the window drops them all. Main thread only.

#include "Client/WorkerClient.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Model/Job.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <variant>

namespace ferrowin {

class ExternalSelectionPreparer final {
public:
    static constexpr std::size_t pendingLimit = 32, runningLimit = 2, sourceLimit = 10'000,
                                 batchLimit = 256;
    // The prepared job, or the text of the error that ended its check.
    using Result = std::variant<Job, std::string>;
    using Completion = std::function<void(Result)>;

    ExternalSelectionPreparer(std::shared_ptr<WorkerClient> client,
                              std::shared_ptr<MetadataScheduler> scheduler,
                              asio::any_io_executor main);
    ~ExternalSelectionPreparer();

    // Accepts the job for a check or throws the ServiceError that refuses it; the completion
    // runs later, at most once, unless the check is dropped.
    void prepare(Job job, Completion completion);
    // Drops every pending check; their completions never run.
    void cancelAll();
    std::size_t fileCount() const;
    std::size_t pendingCount() const noexcept { return pending_.size(); }

    bool closed = false;
    std::function<void()> onChange;

private:
    struct Pending {
        Job job;
        Completion completion;
    };
    void schedule();
    Awaitable<void> check(Uuid id, WorkerRequest request, Pending pending, Task drain);
    static Result bind(const Job& job, std::vector<FileItem> items);
    void changed();

    std::shared_ptr<WorkerClient> client_;
    std::shared_ptr<MetadataScheduler> scheduler_;
    asio::any_io_executor main_;
    std::map<Uuid, Pending> pending_;
    std::deque<Uuid> order_;
    std::set<Uuid> scheduled_;
    std::map<Uuid, Uuid> requestIDs_;
    Task draining_;
    Alive alive_;
};

} // namespace ferrowin
