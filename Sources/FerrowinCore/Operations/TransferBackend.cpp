#include "Operations/TransferBackend.hpp"

#include "Model/ServiceError.hpp"
#include "Operations/JobEventRelay.hpp"
#include "Runtime/RunOn.hpp"

namespace ferrowin {

namespace {

// On the client's threads: the request's events, relayed there as soon as the client hands
// them out, for the helper already sends while the answer waits for a busy main loop.
Awaitable<WorkerEventStream> startRelayed(std::shared_ptr<WorkerClient> client,
                                          asio::any_io_executor threads, WorkerRequest request) {
    auto events = co_await client->start(std::move(request));
    co_return relayJobEvents(std::move(events), std::move(threads));
}

} // namespace

Awaitable<WorkerEventStream> ClientGateway::start(WorkerRequest request) {
    auto threads = client_->strand().get_inner_executor();
    co_return co_await runOn(threads, startRelayed(client_, threads, std::move(request)));
}

WorkerRequest NativeProcessBackend::request(const Job& job) {
    auto request = WorkerRequest::make(Service::transfer, "", job);
    request.id = job.id;
    return request;
}

Awaitable<WorkerEventStream> NativeProcessBackend::start(Job job) {
    const Uuid id = job.id;
    auto stream = co_await client_->start(request(job));
    streams_.insert(id);
    co_return stream;
}

Awaitable<void> NativeProcessBackend::pause(Uuid id) {
    co_await client_->pause(id);
}

Awaitable<void> NativeProcessBackend::resume(Uuid id) {
    if (!streams_.contains(id))
        throw ServiceError("Restart this job to recover");
    co_await client_->resume(id);
}

Awaitable<void> NativeProcessBackend::cancel(Uuid id) {
    // Forgotten first, so a resume that arrives meanwhile cannot continue a stopping worker.
    streams_.erase(id);
    co_await client_->cancel(id);
}

} // namespace ferrowin
