#pragma once
// One window's scheduler of thumbnails and file icons: answers from the shared cache when it
// can, otherwise queues the request at one of three priorities, runs at most four helper
// requests at a time, lets work for cells on screen push speculative work aside, and, when it
// has nothing else to do, scans the file views' candidates for thumbnails not yet attempted.
// A thumbnail that gave no image is not asked for again until the file changes.
// Confined to the main executor: every operation runs there and none waits.

#include "Client/WorkerClient.hpp"
#include "Codec/Uuid.hpp"
#include "Runtime/Task.hpp"
#include "Thumbnails/ThumbnailCache.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class ThumbnailAttemptLedger;

// The part of the worker client the controller uses (tests put a fake in its place).
class ThumbnailWorkers {
public:
    virtual ~ThumbnailWorkers() = default;
    virtual Awaitable<WorkerEventStream> start(WorkerRequest request) = 0;
    virtual Awaitable<void> cancel(Uuid id) = 0;
};

class ThumbnailClientWorkers final : public ThumbnailWorkers {
public:
    explicit ThumbnailClientWorkers(std::shared_ptr<WorkerClient> client)
        : client_(std::move(client)) {}
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        return client_->start(std::move(request));
    }
    Awaitable<void> cancel(Uuid id) override { return client_->cancel(id); }

private:
    std::shared_ptr<WorkerClient> client_;
};

class ThumbnailController : public std::enable_shared_from_this<ThumbnailController> {
public:
    static constexpr std::size_t requestSlots = 4;
    static constexpr std::size_t pendingLimit = 192;
    static constexpr std::size_t prefetchLimit = 128;

    // The background source's answer: a candidate, nothing right now, or no more candidates.
    struct ScanResult {
        enum class Kind { item, more, done } kind = Kind::done;
        std::optional<FileItem> item;
    };
    using Completion = std::function<void(const ThumbnailImage&)>;

    // `main` runs the controller; the ledgers it creates run on `ledgerExecutor`.
    static std::shared_ptr<ThumbnailController>
    make(asio::any_io_executor main, std::shared_ptr<ThumbnailWorkers> workers,
         std::shared_ptr<ThumbnailCache> cache, asio::any_io_executor ledgerExecutor,
         std::optional<std::string> attemptDirectory = std::nullopt);

    // The front door of a view cell: the icon when thumbnails are off or the preferences
    // exclude the item, a cached thumbnail of an item whose details are pending, or a request.
    void requestThumbnail(const FileItem& item, const Preferences& preferences, bool enabled,
                          std::optional<Uuid> token, Completion completion);
    // The thumbnail or the icon at visible priority; a cached image is handed over at once.
    void request(const FileItem& item, bool thumbnail, std::optional<Uuid> token,
                 Completion completion);
    // Items near the visible area, most wanted first; only the first 128 count.
    void prefetch(const std::vector<std::pair<FileItem, bool>>& requests);
    // Forgets the cells no longer on screen and demotes their work to nearby.
    void retainVisibleRequests(const std::set<Uuid>& tokens);
    void setBackgroundSource(std::function<ScanResult()> source, std::function<void()> invalidated);
    // Whether the item's thumbnail in its current version runs or waits.
    bool isThumbnailScheduled(const FileItem& item) const;
    // Drops all work; with `resetBackgroundAttempts` a new ledger forgets every attempt.
    void cancel(bool resetBackgroundAttempts);

    // Told the first ledger failure's description, once until a reset.
    std::function<void(const std::string&)> storageFailure;

    // For the owner's view of the queue.
    std::size_t running() const noexcept { return tasks_.size(); }
    std::size_t waiting() const noexcept { return pending_.size(); }
    std::uint64_t serial() const noexcept { return serial_; }
    const std::optional<std::string>& backgroundStorageFailure() const noexcept {
        return backgroundStorageFailure_;
    }

private:
    enum class Priority { visible = 0, nearby = 1, background = 2 };
    struct Pending {
        FileItem item;
        bool thumbnail;
        Priority priority;
    };
    struct Active {
        Uuid id;
        Task task;
        Priority priority;
        bool cancelled = false;
    };
    struct Callback {
        std::optional<Uuid> token;
        Completion completion;
    };
    struct Launch;
    struct Scan;

    ThumbnailController(asio::any_io_executor main, std::shared_ptr<ThumbnailWorkers> workers,
                        std::shared_ptr<ThumbnailCache> cache, asio::any_io_executor ledgerExecutor,
                        std::optional<std::string> attemptDirectory);

    std::vector<Pending>::iterator pendingEntry(const std::string& key);
    bool hasPending(Priority priority) const;
    void pump();
    void stopScan();
    void cancelSpeculative(const std::string& key);
    void invalidateBackground() const;
    void launch(Pending entry);
    bool current(const std::string& key, Uuid id, Uuid generation) const;
    // Whether the frame became the key's image.
    bool deliver(const Data& frame, const FileItem& item, const std::string& key, Uuid id,
                 Uuid generation);
    void finishLaunch(const std::string& key, Uuid id, Uuid generation);
    void failAttemptStorage(const std::string& description, Uuid generation);

    asio::any_io_executor main_;
    std::shared_ptr<ThumbnailWorkers> workers_;
    std::shared_ptr<ThumbnailCache> cache_;
    asio::any_io_executor ledgerExecutor_;
    std::optional<std::string> attemptDirectory_;
    Uuid generation_ = Uuid::random();
    std::map<std::string, Active> tasks_;
    std::vector<Pending> pending_;
    // Every cell waiting for a key's image (cells of one kind share an icon's key).
    std::map<std::string, std::vector<Callback>> callbacks_;
    std::shared_ptr<ThumbnailAttemptLedger> attemptLedger_;
    // The attempts that gave no image; every one of them is in `attemptLedger_` as well.
    std::shared_ptr<ThumbnailAttemptLedger> failureLedger_;
    bool failuresRecorded_ = false;
    std::optional<std::string> backgroundStorageFailure_;
    std::uint64_t serial_ = 0;
    std::function<ScanResult()> backgroundSource_;
    std::function<void()> backgroundInvalidated_;
    Task scanTask_;
    std::optional<Uuid> scanID_;
};

} // namespace ferrowin
