#include "Operations/JobEventRelay.hpp"

#include "Model/ServiceError.hpp"
#include "Runtime/Task.hpp"

namespace ferrowin {
namespace {

void keepGiven(const std::optional<bool>& earlier, std::optional<bool>& later) {
    if (earlier.value_or(false))
        later = true;
}

struct Relay {
    WorkerEventStream from;
    EventProducer<WorkerEvent> to;

    Awaitable<void> operator()() {
        // However the frame goes, the relayed stream ends with it (a second end counts for
        // nothing), and dropping `from` stops the worker.
        struct Ends {
            const EventProducer<WorkerEvent>& to;
            ~Ends() { to.finish(); }
        } ends{to};
        std::exception_ptr failure;
        try {
            while (auto event = co_await from.next()) {
                const auto taken = to.yield(std::move(*event), mergeProgress);
                if (taken == EventProducer<WorkerEvent>::Yield::terminated)
                    co_return;
                if (taken == EventProducer<WorkerEvent>::Yield::dropped)
                    throw ServiceError("Worker exceeded receiver capacity; refresh or retry");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        to.finish(failure);
    }
};

} // namespace

bool mergeProgress(WorkerEvent& waiting, WorkerEvent& later) {
    // Results sent ahead of a final record are kept whole and in order.
    if (waiting.kind != EventKind::progress || later.kind != EventKind::progress || waiting.pairs ||
        later.pairs)
        return false;
    if (!later.job)
        return true;
    if (waiting.job) {
        keepGiven(waiting.job->replacementApproved, later.job->replacementApproved);
        keepGiven(waiting.job->rollbackRequested, later.job->rollbackRequested);
    }
    waiting = std::move(later);
    return true;
}

WorkerEventStream relayJobEvents(WorkerEventStream events, asio::any_io_executor executor) {
    auto [relayed, producer] = makeEventStream<WorkerEvent>(jobEventRelayCapacity);
    // The stream's end handler holds the pump's only handle: a consumer that lets go stops it.
    const Task pump =
        Task::start(asio::make_strand(std::move(executor)), Relay{std::move(events), producer});
    producer.onTermination([pump] { pump.cancel(); });
    return std::move(relayed);
}

} // namespace ferrowin
