#pragma once
// What the outline tests share: Qt's offscreen application, a main loop on the test's thread
// that waits for work the background threads post, and the bundle's real general worker
// behind the worker client.

#include "BackgroundThreads.hpp"
#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/MainExecutor.hpp"
#include "SanitizerReports.hpp"
#include "TemporaryFolder.hpp"
#include "Thumbnails/ThumbnailController.hpp"
#include "Views/ExpandableList.hpp"

#include <QApplication>
#include <QScrollBar>

#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace ferrowin::testing {

// One offscreen application for the whole program, made before the first test and deleted
// after the last (OutlineNodeTests.cpp registers the environment).
class OutlineApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[13] = "OutlineTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

inline void outlineApplication() {
    ASSERT_TRUE(QApplication::instance()) << "the application environment is not registered";
}

// The main thread of the tests: posted work runs between Qt's events, when a test waits.
class OutlineMainLoop final : public MainExecutor {
public:
    ~OutlineMainLoop() override {
        shutdown();
        // Work dropped here may post more as it is destroyed: dropped outside the lock.
        for (;;) {
            std::deque<Work> dropped;
            {
                std::lock_guard guard(mutex_);
                dropped.swap(queue_);
            }
            if (dropped.empty())
                break;
        }
    }
    void post(Work work) override {
        {
            std::lock_guard guard(mutex_);
            queue_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    void runPending() {
        for (;;) {
            Work work;
            {
                std::lock_guard guard(mutex_);
                if (queue_.empty())
                    break;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
        QCoreApplication::processEvents();
    }
    // Runs posted work until `done` holds; false when it did not within the bound. It waits
    // for posted work, looking again every 10 ms at what changes outside this loop.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            runPending();
            if (done())
                return true;
            std::unique_lock guard(mutex_);
            posted_.wait_for(guard, std::chrono::milliseconds(10), [&] { return !queue_.empty(); });
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
};

// Thumbnails are not asked for by the outline; the plain table's requests end at once.
class FinishedThumbnailWorkers final : public ThumbnailWorkers {
public:
    Awaitable<WorkerEventStream> start(WorkerRequest) override {
        auto [stream, producer] = makeEventStream<WorkerEvent>(1);
        producer.finish();
        co_return std::move(stream);
    }
    Awaitable<void> cancel(Uuid) override { co_return; }
};

inline const std::filesystem::path outlineBundle = FERROWIN_OUTLINE_BUNDLE;

inline WorkerLaunchPolicy outlineLaunchPolicy() {
    std::ifstream in(outlineBundle / "Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// A worker client over the outline bundle's real worker.
inline std::shared_ptr<WorkerClient> outlineWorkerClient(asio::any_io_executor background) {
    return WorkerClient::create(std::move(background),
                                (outlineBundle / "Contents/Helpers/FerrowinWorker").string(), 30.0,
                                std::chrono::seconds(5), {}, outlineLaunchPolicy());
}

// Thumbnails of a test's views whose requests end at once, their attempts kept in `ledger`.
inline std::shared_ptr<ThumbnailController>
finishedThumbnails(MainExecutor& main, const std::filesystem::path& ledger) {
    return ThumbnailController::make(main.executor(), std::make_shared<FinishedThumbnailWorkers>(),
                                     std::make_shared<ThumbnailCache>(), main.executor(),
                                     ledger.string());
}

// A host that reports what the tests look at and otherwise acts on the outline alone.
class OutlineTestHost final : public ExpandableListHost {
public:
    explicit OutlineTestHost(FileOutline& outline) : outline_(outline) {}

    bool editing = false;
    std::vector<std::vector<std::string>> movedColumns;

    void childSnapshotDidChange() override {}
    void restoreVisibleSelection() override {}
    bool isEditingName() const override { return editing; }
    QPoint visibleScrollOrigin() const override {
        return QPoint(outline_.horizontalScrollBar()->value(),
                      outline_.verticalScrollBar()->value());
    }
    void scrollVisibleView(QPoint origin) override {
        outline_.horizontalScrollBar()->setValue(origin.x());
        outline_.verticalScrollBar()->setValue(origin.y());
    }
    void reveal(const std::string&) override {}
    void editName(const std::string&) override {}
    std::optional<FileItem> pagedItem(std::int64_t) override { return std::nullopt; }
    void refreshPagedIndex() override {}
    void columnsChanged(const std::vector<std::string>& keys) override {
        movedColumns.push_back(keys);
    }

private:
    FileOutline& outline_;
};

// An expandable list over the real worker, in list mode with the outline on. Without details
// the detail cycles of opened folders wait on a loop nobody runs, so that a test about the
// listing alone is not slowed by their workers.
class OutlineHarness {
public:
    explicit OutlineHarness(bool details = true) {
        outlineApplication();
        client = outlineWorkerClient(background.executor());
        scheduler =
            std::make_shared<MetadataScheduler>(details ? main.executor() : idle.executor());
        ExpandableList::Services services;
        services.main = main.executor();
        services.background = background.executor();
        services.workers = std::make_shared<ClientMetadataWorker>(client);
        services.metadataScheduler = scheduler;
        // The folders' stores publish at most once per interval of this clock, which moves
        // only when a test says: a listing shows its first batch and then its whole rows.
        services.clock = &clock;
        list = ExpandableList::create(std::move(services));
        list->outline()->resize(600, 800);
        list->setExpandable(true);
    }
    ~OutlineHarness() {
        if (list) {
            list->cancelChildLoading();
            list->cancelOutlinePreparation();
            delete list->outline();
            list.reset();
        }
        main.runPending();
        asio::co_spawn(background.executor(), client->shutdown(), asio::use_future).get();
        main.runPending();
        client.reset();
        background.join();
        main.runPending();
        reports.check();
    }

    SanitizerReports reports;
    OutlineMainLoop main;
    OutlineMainLoop idle;
    VirtualClock clock;
    BackgroundThreads background;
    std::shared_ptr<WorkerClient> client;
    std::shared_ptr<MetadataScheduler> scheduler;
    std::shared_ptr<ExpandableList> list;
};

} // namespace ferrowin::testing
