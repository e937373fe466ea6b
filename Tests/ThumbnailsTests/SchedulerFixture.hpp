#pragma once
// The controller over a fake helper client on a main loop the test drives by hand, with the
// attempt ledger in a private cache home.

#include "../ListingTests/CacheHome.hpp"
#include "AwaitOnLoop.hpp"
#include "FakeThumbnailWorkers.hpp"
#include "Runtime/MainExecutor.hpp"
#include "Thumbnails/ThumbnailController.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ferrowin::testing {

inline FileItem imageItem(const std::string& path, std::string version = "v1") {
    FileItem item = FileItem::make(path, false, false, false, 42, 2.5, 0, 0, 0, 0, 0644, "PNG");
    item.edit().thumbnailVersion = std::move(version);
    item.edit().metadataVersion = "m1";
    return item;
}

inline Data frameOf(int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width * height * 4), 0x80);
    return *ThumbnailPixels::encode(width, height, pixels.data());
}

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() { cacheHome(); }
    // Every task ends before the loop goes: work left queued in it cannot be dropped safely.
    ~SchedulerTest() override {
        controller->cancel(false);
        for (auto& entry : workers->started)
            entry.producer.finish();
        for (int round = 0; round < 10; ++round)
            run();
    }

    void run() { loop.runPending(); }

    // The result of an awaitable, driven on the main loop.
    template <class T>
    T await(Awaitable<T> awaitable) {
        return awaitOnLoop(loop.executor(), std::move(awaitable), [this] { run(); });
    }

    ManualMainLoop loop;
    std::shared_ptr<FakeThumbnailWorkers> workers = std::make_shared<FakeThumbnailWorkers>();
    std::shared_ptr<ThumbnailCache> cache = std::make_shared<ThumbnailCache>();
    std::shared_ptr<ThumbnailController> controller =
        ThumbnailController::make(loop.executor(), workers, cache, loop.executor());
    std::vector<std::string> delivered;

    ThumbnailController::Completion recording(const std::string& name) {
        return [this, name](const ThumbnailImage&) { delivered.push_back(name); };
    }
};

} // namespace ferrowin::testing
