#pragma once
// Fetches the details a fast listing left out, in cycles: claim up to 256 rows that still need
// them from a listing store, ask a new worker for those paths with one "metadata-batch" request,
// merge every acknowledged batch back and publish the snapshots the store returns, and start the
// next cycle until nothing is left to claim. MetadataScheduler is the one queue of the whole
// application that keeps at most four cycles running at once.
//
// Everything here runs on the main executor; the store and the worker client run on their own.

#include "Client/WorkerClient.hpp"
#include "Codec/Uuid.hpp"
#include "Listing/ListingStore.hpp"
#include "Runtime/Task.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class MetadataScheduler : public std::enable_shared_from_this<MetadataScheduler> {
public:
    static constexpr std::size_t maximumActive = 4;
    using Action = std::function<Awaitable<void>()>;

    explicit MetadataScheduler(asio::any_io_executor main) : main_(std::move(main)) {}

    // Queues a cycle and starts what may run.
    void enqueue(Uuid id, Action action);
    void pump();
    // Drops the queued cycles of the id and asks its running one to stop; a running cycle stays
    // counted until it ends.
    void cancel(const Uuid& id);

    std::size_t activeCount() const noexcept { return active_.size(); }
    std::size_t pendingCount() const noexcept { return pending_.size(); }

private:
    struct Pending {
        Uuid id;
        Action action;
    };
    asio::any_io_executor main_;
    std::deque<Pending> pending_;
    std::map<Uuid, Task> active_;
};

// The part of the worker client a cycle uses; tests put a fake in its place.
class MetadataWorker {
public:
    virtual ~MetadataWorker() = default;
    virtual Awaitable<WorkerEventStream> start(WorkerRequest request) = 0;
    virtual Awaitable<void> acknowledge(Uuid id) = 0;
    virtual Awaitable<void> cancel(Uuid id) = 0;
};

class ClientMetadataWorker final : public MetadataWorker {
public:
    explicit ClientMetadataWorker(std::shared_ptr<WorkerClient> client)
        : client_(std::move(client)) {}
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        return client_->start(std::move(request));
    }
    Awaitable<void> acknowledge(Uuid id) override { return client_->acknowledge(id); }
    Awaitable<void> cancel(Uuid id) override { return client_->cancel(id); }

private:
    std::shared_ptr<WorkerClient> client_;
};

class MetadataEnrichment : public std::enable_shared_from_this<MetadataEnrichment> {
public:
    static constexpr std::int64_t claimLimit = 256;

    struct Callbacks {
        // Replaces the worker client when set; its batches are not acknowledged.
        std::function<Awaitable<WorkerEventStream>(WorkerRequest)> loader;
        // The paths to claim first (those the views want details for).
        std::function<std::vector<std::string>()> preferredPaths = [] {
            return std::vector<std::string>{};
        };
        // The sort order and hidden-items setting of the snapshots, asked afresh each time.
        std::function<std::pair<FileSortOrder, bool>()> options = [] {
            return std::pair{FileSortOrder{}, false};
        };
        std::function<void(const ListingSnapshot&)> publish = [](const ListingSnapshot&) {};
        std::function<void(const std::string&)> warning = [](const std::string&) {};
        std::function<void()> finished = [] {};
    };

    MetadataEnrichment(asio::any_io_executor main, std::shared_ptr<ListingStore> model,
                       std::shared_ptr<MetadataWorker> client,
                       std::shared_ptr<MetadataScheduler> scheduler, Callbacks callbacks);

    // Asks for a cycle; while one is queued or running it only notes the wish.
    void kick();
    // Enumeration has ended.
    void finishInput();
    // While held, the cycle in flight ends and no new one starts; the wishes meanwhile are kept
    // for release().
    void hold();
    void release();
    // Stops for good: nothing is published or reported afterwards.
    void cancel();

    bool isCancelled() const noexcept { return cancelled_; }
    bool hasFailed() const noexcept { return failed_; }

private:
    Awaitable<void> run(Uuid cycle);
    // The request's events, merged; throws what ends the cycle with a failure.
    Awaitable<void> fetch(const WorkerRequest& request, const std::vector<FileItem>& claimed,
                          const std::vector<std::string>& preferred);
    Awaitable<void> publishFullSnapshot();
    Awaitable<bool> stopped() const;

    asio::any_io_executor main_;
    std::shared_ptr<ListingStore> model_;
    std::shared_ptr<MetadataWorker> client_;
    std::shared_ptr<MetadataScheduler> scheduler_;
    Callbacks callbacks_;
    std::optional<Uuid> scheduled_;
    std::optional<Uuid> requestID_;
    bool wakeRequested_ = false;
    bool dirty_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    bool inputComplete_ = false;
    bool held_ = false;
};

} // namespace ferrowin
