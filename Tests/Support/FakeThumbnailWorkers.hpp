/*
 * Lets a test play the thumbnail worker: start keeps the producing end of each stream it hands
 * out, and the test picks a request by path or position and yields events into it. No method
 * removes an entry, so positions stay valid after finish or cancel.
 */
#pragma once
// Thumbnail workers of a test, without processes.

#include "Runtime/EventStream.hpp"
#include "Thumbnails/ThumbnailController.hpp"

#include <string>
#include <vector>

namespace ferrowin::testing {

// Every request is taken and its events sent by the test; cancel ends the request's stream.
class FakeThumbnailWorkers final : public ThumbnailWorkers {
public:
    struct Started {
        WorkerRequest request;
        EventProducer<WorkerEvent> producer;
    };

    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        auto [stream, producer] = makeEventStream<WorkerEvent>(32);
        started.push_back(Started{std::move(request), producer});
        co_return std::move(stream);
    }
    Awaitable<void> cancel(Uuid id) override {
        // Recorded even when no started request has this id.
        cancelled.push_back(id);
        finish(id);
        co_return;
    }

    // The first match wins, so if a path is requested twice, the later request is reached by
    // index. A later start may reallocate the vector and invalidate the pointer.
    const Started* find(const std::string& path) const {
        for (const auto& entry : started)
            if (entry.request.path == path)
                return &entry;
        return nullptr;
    }
    void finish(Uuid id) {
        for (auto& entry : started)
            if (entry.request.id == id)
                entry.producer.finish();
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> result;
        for (const auto& entry : started)
            result.push_back(entry.request.path);
        return result;
    }
    void send(const std::string& path, WorkerEvent event) { find(path)->producer.yield(event); }
    // Index 0 is the first request started; at throws std::out_of_range past the last.
    void send(std::size_t index, WorkerEvent event) { started.at(index).producer.yield(event); }

    std::vector<Started> started;
    std::vector<Uuid> cancelled;
};

} // namespace ferrowin::testing
