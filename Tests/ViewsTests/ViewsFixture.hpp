#pragma once
// The file views in this process: Qt's offscreen platform, the runtime's main loop and virtual
// clock driven by the test, a real listing store fed with the items of a fixture folder (read by
// the worker's own file-item code), a real thumbnail controller whose helper requests are
// recorded, and receivers that record every gesture and event.

#include "../ListingTests/CacheHome.hpp"
#include "AwaitOnLoop.hpp"
#include "FakeThumbnailWorkers.hpp"
#include "RecordingViewActions.hpp"
#include "RecordingViewEvents.hpp"
#include "SuiteRunner.hpp"
#include "TemporaryFolder.hpp"

#include "FerrowinWorker/FileItems.hpp"
#include "Listing/ListingStore.hpp"
#include "Runtime/MainExecutor.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViews.hpp"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ferrowin::testing {

using RecordingActions = RecordingViewActions;

class ViewsHarness {
public:
    ViewsHarness()
        : store(std::make_shared<ListingStore>(loop.executor(), std::nullopt, std::nullopt,
                                               folder.path().string(), 1 << 20, clock)) {
        std::filesystem::create_directories(root());
        views = std::make_unique<FileViews>(controller, nullptr, loop.executor(), clock);
        views->setActions(actions);
        views->setEvents(events);
        views->resize(800, 600);
        views->show();
        pump();
    }
    ~ViewsHarness() {
        controller->cancel(false);
        for (auto& entry : workers->started)
            entry.producer.finish();
        views.reset();
        for (int round = 0; round < 10; ++round)
            pump();
    }

    std::filesystem::path root() const { return folder.path() / "shown"; }
    std::string path(const std::string& name) const { return (root() / name).string(); }

    // Real entries of the shown folder.
    void makeFiles(const std::vector<std::string>& names) const {
        for (const auto& name : names) {
            if (name.ends_with("/"))
                std::filesystem::create_directories(root() / name);
            else
                folder.write(root() / name, "x");
        }
    }
    std::vector<FileItem> read(const std::vector<std::string>& names) const {
        IdentityNames identities;
        std::vector<FileItem> items;
        for (auto name : names) {
            if (name.ends_with("/"))
                name.pop_back();
            items.push_back(fileItem(path(name), identities, false, std::nullopt));
        }
        return items;
    }

    // The store's snapshot after it took the items (forced, so no publishing interval applies).
    ListingSnapshot ingest(std::vector<FileItem> items) {
        auto snapshot = await(store->ingest(std::move(items), sort, false, true));
        if (!snapshot)
            throw std::runtime_error("no snapshot");
        return *snapshot;
    }

    void show(const ListingSnapshot& snapshot, std::set<std::string> selection = {}) {
        views->update(snapshot, std::move(selection));
        pump();
    }

    void pump() {
        for (int round = 0; round < 100; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (loop.runPending() == 0)
                break;
        }
    }
    void advance(std::chrono::milliseconds duration) {
        clock.advance(duration);
        pump();
    }

    template <class T>
    T await(Awaitable<T> awaitable) {
        return awaitOnLoop(loop.executor(), std::move(awaitable), [this] { pump(); });
    }

    std::set<std::string> paths(const std::vector<std::string>& names) const {
        std::set<std::string> result;
        for (const auto& name : names)
            result.insert(path(name));
        return result;
    }

    // The attempt ledger lives in a private cache folder of its own.
    std::string cacheFolder = cacheHome();
    TemporaryFolder folder;
    ManualMainLoop loop;
    VirtualClock clock;
    FileSortOrder sort;
    std::shared_ptr<FakeThumbnailWorkers> workers = std::make_shared<FakeThumbnailWorkers>();
    std::shared_ptr<ThumbnailCache> cache = std::make_shared<ThumbnailCache>();
    std::shared_ptr<ThumbnailController> controller =
        ThumbnailController::make(loop.executor(), workers, cache, loop.executor());
    std::shared_ptr<ListingStore> store;
    std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
    std::shared_ptr<RecordingViewEvents> events = std::make_shared<RecordingViewEvents>();
    std::unique_ptr<FileViews> views;
};

void runListingSuites(SuiteRunner& suites);
void runInteractionSuites(SuiteRunner& suites);
void runThumbnailSuites(SuiteRunner& suites);
void runPagedSuites(SuiteRunner& suites);

} // namespace ferrowin::testing
