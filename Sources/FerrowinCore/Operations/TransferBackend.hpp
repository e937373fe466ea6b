#pragma once
// How the operation queue reaches the workers that run its jobs. WorkerGateway is the part of
// the worker client the queue uses (tests put a fake in its place); a TransferBackend runs one
// job as one "transfer" request and steers its worker by the job's id.

#include "Client/WorkerClient.hpp"
#include "Model/QueueScheduler.hpp"

#include <memory>
#include <unordered_set>

namespace ferrowin {

class WorkerGateway {
public:
    virtual ~WorkerGateway() = default;
    virtual Awaitable<WorkerEventStream> start(WorkerRequest request) = 0;
    virtual Awaitable<void> reply(ConflictReply reply, Uuid id) = 0;
    virtual Awaitable<void> pause(Uuid id) = 0;
    virtual Awaitable<void> resume(Uuid id) = 0;
    virtual Awaitable<void> cancel(Uuid id) = 0;
    virtual Awaitable<void> cancelAndWait(Uuid id) = 0;
};

// The application's worker client behind the gateway.
class ClientGateway final : public WorkerGateway {
public:
    explicit ClientGateway(std::shared_ptr<WorkerClient> client) : client_(std::move(client)) {}
    // The request's events relayed on the client's threads (JobEventRelay.hpp), so that a main
    // loop slow to take them never ends the request.
    Awaitable<WorkerEventStream> start(WorkerRequest request) override;
    Awaitable<void> reply(ConflictReply reply, Uuid id) override {
        return client_->reply(std::move(reply), id);
    }
    Awaitable<void> pause(Uuid id) override { return client_->pause(id); }
    Awaitable<void> resume(Uuid id) override { return client_->resume(id); }
    Awaitable<void> cancel(Uuid id) override { return client_->cancel(id); }
    Awaitable<void> cancelAndWait(Uuid id) override { return client_->cancelAndWait(id); }

private:
    std::shared_ptr<WorkerClient> client_;
};

class TransferBackend {
public:
    virtual ~TransferBackend() = default;
    virtual BackendCapabilities capabilities() const = 0;
    // Runs the job in a worker and returns its events.
    virtual Awaitable<WorkerEventStream> start(Job job) = 0;
    virtual Awaitable<void> pause(Uuid id) = 0;
    // Continues the suspended worker of a job started in this run; its events go on arriving
    // on the stream that start() returned.
    virtual Awaitable<void> resume(Uuid id) = 0;
    virtual Awaitable<void> cancel(Uuid id) = 0;
    // The job's stream has ended.
    virtual void finished(Uuid id) = 0;
};

// Every job as one "transfer" request whose id is the job's, so the job's id addresses its
// worker. Used from the main executor only, by the one operation controller.
class NativeProcessBackend final : public TransferBackend {
public:
    explicit NativeProcessBackend(std::shared_ptr<WorkerGateway> client)
        : client_(std::move(client)) {}

    BackendCapabilities capabilities() const override { return {}; }
    Awaitable<WorkerEventStream> start(Job job) override;
    Awaitable<void> pause(Uuid id) override;
    // Fails with "Restart this job to recover" when no stream of the job was handed out.
    Awaitable<void> resume(Uuid id) override;
    Awaitable<void> cancel(Uuid id) override;
    void finished(Uuid id) override { streams_.erase(id); }

    // The request that runs the job.
    static WorkerRequest request(const Job& job);

private:
    std::shared_ptr<WorkerGateway> client_;
    // Jobs whose stream was handed out and not yet finished or cancelled; the stream itself
    // has one consumer, the job's task.
    std::unordered_set<Uuid> streams_;
};

} // namespace ferrowin
