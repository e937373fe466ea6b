#pragma once
// The fake worker client of the queue's and the application's tests, one for both so that they
// cannot drift apart.

#include "Model/ServiceError.hpp"
#include "Operations/TransferBackend.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::testing {

// Stands in for the worker client: every started request gets a stream the test feeds, and
// every control call is recorded.
class FakeWorkers final : public WorkerGateway {
public:
    struct Worker {
        WorkerRequest request;
        EventProducer<WorkerEvent> events;
    };
    std::vector<Worker> started;
    std::vector<std::string>
        calls; // "pause <id>", "resume <id>", "cancel <id>", "reply <id> <action>"
    std::optional<std::string> refuseStart;

    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        if (refuseStart)
            throw ServiceError(*refuseStart);
        auto [stream, producer] = makeEventStream<WorkerEvent>(32);
        started.push_back({request, producer});
        co_return std::move(stream);
    }
    Awaitable<void> reply(ConflictReply reply, Uuid id) override {
        calls.push_back("reply " + id.text() + " " + reply.action);
        co_return;
    }
    Awaitable<void> pause(Uuid id) override {
        calls.push_back("pause " + id.text());
        co_return;
    }
    Awaitable<void> resume(Uuid id) override {
        calls.push_back("resume " + id.text());
        co_return;
    }
    Awaitable<void> cancel(Uuid id) override {
        calls.push_back("cancel " + id.text());
        for (auto& worker : started)
            if (worker.request.id == id)
                worker.events.finish();
        co_return;
    }
    Awaitable<void> cancelAndWait(Uuid id) override {
        calls.push_back("cancelAndWait " + id.text());
        co_return;
    }

    // The worker of the latest request with this id.
    Worker* of(const Uuid& id) {
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            if (it->request.id == id)
                return &*it;
        return nullptr;
    }
    bool called(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

} // namespace ferrowin::testing
