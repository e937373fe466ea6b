// The scheduler with a fake helper client: four slots, visible work pushing speculative work
// aside, the 192 pending cap, delivery into the shared cache and the attempt ledger.

#include "SchedulerFixture.hpp"
#include "Thumbnails/ThumbnailAttemptLedger.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ferrowin {
namespace {

using testing::frameOf;
using testing::imageItem;

// Fixture for the scheduler tests. Requests only queue work: a test makes its requests, calls
// `run()` so that the controller can hand them to the fake `workers`, then plays the helper with
// `send` and `finish` and runs again before it looks at slots, cache or `delivered`.
class ThumbnailScheduler : public testing::SchedulerTest {
protected:
    // Asks for the thumbnail rather than the icon. The callback records the path, so an entry in
    // `delivered` names the request that was answered. The token identifies the asking cell and is
    // what `retainVisibleRequests` selects by.
    void requestVisible(const std::string& path, std::optional<Uuid> token = std::nullopt) {
        controller->request(imageItem(path), true, token, recording(path));
    }
    // The background source: each item once, then done.
    void offer(std::vector<FileItem> items) {
        // The source is called long after this function has returned, so the lambda shares
        // ownership of the queue instead of referring to the parameter.
        auto queue = std::make_shared<std::vector<FileItem>>(std::move(items));
        controller->setBackgroundSource(
            [queue]() -> ThumbnailController::ScanResult {
                if (queue->empty())
                    return {ThumbnailController::ScanResult::Kind::done, std::nullopt};
                // A copy, because the erase below destroys the element that `front()` refers to.
                FileItem next = queue->front();
                queue->erase(queue->begin());
                return {ThumbnailController::ScanResult::Kind::item, next};
            },
            [this] { ++invalidations; });
    }
    // Counts the calls of the second callback given to `setBackgroundSource`, which the tests
    // expect when background work is cancelled.
    int invalidations = 0;
};

TEST_F(ThumbnailScheduler, FourSlotsRunAndTheFifthWaitsForOneToEnd) {
    // Indexes 0 to 3 take the four slots, so `/p/4.png` is the one left waiting.
    for (int index = 0; index < 5; ++index)
        requestVisible("/p/" + std::to_string(index) + ".png");
    run();
    EXPECT_EQ(workers->started.size(), 4u);
    EXPECT_EQ(controller->running(), 4u);
    EXPECT_EQ(controller->waiting(), 1u);
    EXPECT_EQ(workers->started[0].request.service, Service::thumbnail);
    EXPECT_EQ(workers->started[0].request.expectedThumbnailVersion, "v1");

    // Ending one task is what frees a slot; the following run lets the controller notice the end
    // and start the waiting entry.
    workers->finish(workers->started[0].request.id);
    run();
    ASSERT_EQ(workers->started.size(), 5u);
    EXPECT_EQ(workers->started[4].request.path, "/p/4.png");
    EXPECT_EQ(controller->waiting(), 0u);
}

TEST_F(ThumbnailScheduler, AFrameFillsTheCacheAndReachesOnlyTheLatestRequester) {
    requestVisible("/p/a.png");
    requestVisible("/p/a.png");
    // None of the three requests has a token, so each takes the place of the one before and only
    // this callback is left. Requests with different tokens keep their own callbacks, as the icon
    // test below shows.
    controller->request(imageItem("/p/a.png"), true, std::nullopt,
                        [this](const ThumbnailImage& image) {
                            delivered.push_back("later " + std::to_string(image->width()));
                        });
    run();
    ASSERT_EQ(workers->started.size(), 1u);
    WorkerEvent event(EventKind::thumbnail);
    event.data = frameOf(3, 2);
    workers->send("/p/a.png", event);
    // The same frame a second time: each one is delivered, hence two "later 3" entries for a
    // single started request.
    workers->send("/p/a.png", event);
    workers->finish(workers->started[0].request.id);
    run();
    EXPECT_EQ(delivered, (std::vector<std::string>{"later 3", "later 3"}));
    EXPECT_EQ(controller->running(), 0u);
    // The 3 by 2 frame costs 16 + 3 * 2 * 4 = 40. Two frames arrived, so a total of 40 and not 80
    // shows that the second replaced the first under the same key.
    EXPECT_EQ(cache->images().totalCost(), 16 + 3 * 2 * 4);
    EXPECT_TRUE(cache->details().contains("/p/a.png:v1:true"));

    // Cached now: answered before request returns, nothing started.
    requestVisible("/p/a.png");
    // There is no `run()` between the request and this check, so the answer must have come
    // synchronously.
    EXPECT_EQ(delivered.back(), "/p/a.png");
    EXPECT_EQ(workers->started.size(), 1u);

    // An icon goes under the key of its kind, with no item beside it.
    controller->request(imageItem("/p/a.png"), false, std::nullopt, recording("icon"));
    run();
    ASSERT_EQ(workers->started.size(), 2u);
    EXPECT_EQ(workers->started[1].request.service, Service::icon);
    EXPECT_FALSE(workers->started[1].request.expectedThumbnailVersion);
    // Addressed by index, since both started requests have the path `/p/a.png`.
    workers->send(1, event);
    workers->finish(workers->started[1].request.id);
    run();
    EXPECT_TRUE(cache->images().contains("icon:.png"));
    EXPECT_FALSE(cache->details().contains("icon:.png"));
}

// The rows of a large folder on screen need one icon per kind, not one helper per row: the
// cells of one kind wait for one request and each gets its image; a folder's icon is shared
// too, while a link's icon stays its own.
TEST_F(ThumbnailScheduler, IconsOfOneKindShareOneRequestAndReachEveryCell) {
    // Only the path and the folder and link flags vary, so nothing else can explain why two items
    // share a request or do not.
    const auto item = [](const std::string& path, bool folder, bool link) {
        return FileItem::make(path, folder, link, false, 0, 2.5, 0, 0, 0, 0, 0644, "File");
    };
    // Each cell has its own random token, so no request replaces another and every callback has to
    // be served.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        controller->request(item(std::string("/p/") + name, false, false), false, Uuid::random(),
                            recording(name));
    controller->request(item("/p/one", true, false), false, Uuid::random(), recording("one"));
    controller->request(item("/p/two", true, false), false, Uuid::random(), recording("two"));
    controller->request(item("/p/link.txt", false, true), false, Uuid::random(), recording("link"));
    run();
    ASSERT_EQ(workers->started.size(), 3u);
    std::vector<std::string> paths;
    for (const auto& each : workers->started)
        paths.push_back(each.request.path);
    // The first item asked for stands for its kind: `a.txt` for three text files and `one` for two
    // folders. `link.txt` gets its own request although its extension matches, which makes three
    // requests for six cells.
    EXPECT_EQ(paths, (std::vector<std::string>{"/p/a.txt", "/p/one", "/p/link.txt"}));
    WorkerEvent event(EventKind::thumbnail);
    event.data = frameOf(2, 2);
    for (std::size_t index = 0; index < 3; ++index) {
        workers->send(index, event);
        workers->finish(workers->started[index].request.id);
    }
    run();
    // Sorted because the test checks who is answered, not in which order.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered,
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "link", "one", "two"}));
    // Another file of a kind shown already is answered from the cache at once.
    delivered.clear();
    controller->request(item("/q/d.txt", false, false), false, Uuid::random(), recording("d"));
    EXPECT_EQ(delivered, std::vector<std::string>{"d"});
    EXPECT_EQ(workers->started.size(), 3u);
}

TEST_F(ThumbnailScheduler, VisibleWorkCancelsTheLeastImportantSpeculativeRequest) {
    offer({imageItem("/p/background.png")});
    run();
    ASSERT_EQ(workers->started.size(), 1u);
    EXPECT_EQ(workers->started[0].request.lowPriority, true);

    // `v1` and `v2` share the token that is retained below; `demoted` has another one and so loses
    // its visible rank.
    const Uuid kept = Uuid::random();
    requestVisible("/p/v1.png", kept);
    requestVisible("/p/v2.png", kept);
    requestVisible("/p/demoted.png", Uuid::random());
    run();
    ASSERT_EQ(controller->running(), 4u);
    // Losing the token demotes the running request without cancelling it. The slots now hold two
    // visible requests, one nearby and one background.
    controller->retainVisibleRequests({kept}); // the third is nearby from now on

    // Two running requests are speculative, and the background one ranks below the nearby one, so
    // it is the one to go.
    requestVisible("/p/v4.png");
    // The background request is cancelled but holds its slot until its task has ended.
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(controller->running(), 4u);
    EXPECT_EQ(controller->waiting(), 1u);
    run();
    EXPECT_EQ(workers->cancelled.front(), workers->started[0].request.id);
    ASSERT_EQ(workers->started.size(), 5u);
    EXPECT_EQ(workers->started[4].request.path, "/p/v4.png");

    // All four visible or nearby: another visible request cancels the nearby one only.
    requestVisible("/p/v5.png");
    run();
    EXPECT_EQ(workers->cancelled.size(), 2u);
    EXPECT_EQ(workers->started.back().request.path, "/p/v5.png");
    // The slots now hold v1, v2, v4 and v5, all visible. Visible work does not displace visible
    // work, so v6 waits and the number of cancellations stays at two.
    requestVisible("/p/v6.png");
    run();
    EXPECT_EQ(workers->cancelled.size(), 2u);
    EXPECT_EQ(controller->waiting(), 1u);
}

TEST_F(ThumbnailScheduler, AWaitingNearbyEntryCancelsBackgroundWorkAndStartsAfterIt) {
    offer({imageItem("/p/background.png")});
    run();
    ASSERT_EQ(controller->running(), 1u);
    // Three slots are free, yet the nearby entry waits: background work has to be cancelled and
    // ended first. The `true` asks for a thumbnail, like the second argument of `request`.
    controller->prefetch({{imageItem("/p/near.png"), true}});
    EXPECT_EQ(controller->waiting(), 1u);
    EXPECT_EQ(workers->started.size(), 1u);
    run();
    ASSERT_EQ(workers->started.size(), 2u);
    EXPECT_EQ(workers->started[1].request.path, "/p/near.png");
    EXPECT_FALSE(workers->started[1].request.lowPriority);

    // An empty prefetch cancels the running nearby request.
    controller->prefetch({});
    run();
    EXPECT_EQ(workers->cancelled.back(), workers->started[1].request.id);
    // Zero also shows that the background request has given its slot back.
    EXPECT_EQ(controller->running(), 0u);
}

TEST_F(ThumbnailScheduler, TheFullQueueDropsItsOldestSpeculativeEntryFirst) {
    // Occupies all four slots, so that everything requested afterwards stays in the queue.
    for (int index = 0; index < 4; ++index)
        requestVisible("/run/" + std::to_string(index) + ".png");
    run();
    // Queued before the visible entries, this is both the oldest entry and the only speculative
    // one.
    controller->prefetch({{imageItem("/near.png"), true}});
    for (int index = 0; index < 191; ++index)
        requestVisible("/wait/" + std::to_string(index) + ".png");
    // One nearby entry and 191 visible ones fill the queue exactly; nothing has been dropped yet.
    EXPECT_EQ(controller->waiting(), 192u);
    requestVisible("/wait/191.png");
    EXPECT_EQ(controller->waiting(), 192u);
    EXPECT_FALSE(controller->isThumbnailScheduled(imageItem("/near.png")));
    EXPECT_TRUE(controller->isThumbnailScheduled(imageItem("/wait/0.png")));

    // Only visible entries are left, 0 to 191, so the oldest of them makes room for the new one.
    requestVisible("/wait/192.png");
    EXPECT_EQ(controller->waiting(), 192u);
    EXPECT_FALSE(controller->isThumbnailScheduled(imageItem("/wait/0.png")));
    EXPECT_TRUE(controller->isThumbnailScheduled(imageItem("/wait/192.png")));
}

TEST_F(ThumbnailScheduler, PrefetchConsidersOnlyTheFirst128) {
    std::vector<std::pair<FileItem, bool>> near;
    for (int index = 0; index < 200; ++index)
        near.emplace_back(imageItem("/near/" + std::to_string(index) + ".png"), true);
    controller->prefetch(near);
    // The sum is checked because some of the entries may have taken slots already. Indexes 0 to
    // 127 are accepted, which makes 128 the first one ignored.
    EXPECT_EQ(controller->running() + controller->waiting(), 128u);
    EXPECT_FALSE(controller->isThumbnailScheduled(imageItem("/near/128.png")));
}

TEST_F(ThumbnailScheduler, AttemptedThumbnailsAreNotScannedAgainUntilTheyChange) {
    requestVisible("/p/seen.png");
    run();
    // The task ends without having sent a frame; it counts as an attempt all the same.
    workers->finish(workers->started[0].request.id);
    run();
    ASSERT_EQ(controller->running(), 0u);
    EXPECT_EQ(controller->serial(), 1u);

    // The first item repeats the attempted version v1 and is skipped. The second has the same path
    // in version v2, so it is the only one started.
    offer({imageItem("/p/seen.png"), imageItem("/p/seen.png", "v2")});
    run();
    ASSERT_EQ(workers->started.size(), 2u);
    EXPECT_EQ(workers->started[1].request.expectedThumbnailVersion, "v2");

    // A reset ledger has forgotten every attempt.
    controller->cancel(true);
    offer({imageItem("/p/seen.png", "v2")});
    run();
    EXPECT_EQ(workers->started.size(), 3u);
}

TEST_F(ThumbnailScheduler, AThumbnailThatGaveNoImageIsNotAskedForAgainUntilTheFileChanges) {
    requestVisible("/p/unreadable.png", Uuid::random());
    requestVisible("/p/photo.png", Uuid::random());
    run();
    ASSERT_EQ(workers->started.size(), 2u);
    // One request ends with an error and the other with a frame, so the rest of the test can tell
    // a failed attempt from a successful one.
    workers->send("/p/unreadable.png", WorkerEvent::error("The thumbnail input is unavailable."));
    WorkerEvent frame(EventKind::thumbnail);
    frame.data = frameOf(2, 2);
    workers->send("/p/photo.png", frame);
    for (const auto& entry : workers->started)
        workers->finish(entry.request.id);
    run();
    ASSERT_EQ(controller->running(), 0u);

    // A new layout: new cells ask again, the prefetch too; the failure starts nothing.
    controller->retainVisibleRequests({});
    requestVisible("/p/unreadable.png", Uuid::random());
    controller->prefetch({{imageItem("/p/unreadable.png"), true}});
    run();
    EXPECT_EQ(workers->started.size(), 2u);
    EXPECT_EQ(controller->running() + controller->waiting(), 0u);

    // An image the cache has let go is made again.
    for (int index = 0; index < int(ThumbnailCache::countLimit); ++index)
        cache->images().store("/other/" + std::to_string(index), nullptr);
    // The loop above stored `countLimit` other entries, which pushes the photo out by number. Its
    // earlier attempt gave an image, so unlike the unreadable file it may be started again.
    requestVisible("/p/photo.png", Uuid::random());
    run();
    ASSERT_EQ(workers->started.size(), 3u);
    EXPECT_EQ(workers->started[2].request.path, "/p/photo.png");

    // The file's icon, the file in a new version, and the file after a reset of the attempts
    // are asked for.
    controller->request(imageItem("/p/unreadable.png"), false, std::nullopt, recording("icon"));
    controller->request(imageItem("/p/unreadable.png", "v2"), true, std::nullopt, recording("v2"));
    run();
    ASSERT_EQ(workers->started.size(), 5u);
    EXPECT_EQ(workers->started[3].request.service, Service::icon);
    EXPECT_EQ(workers->started[4].request.expectedThumbnailVersion, "v2");
    // Passing `true` resets the attempts, so version v1, refused above, is started once more.
    controller->cancel(true);
    requestVisible("/p/unreadable.png");
    run();
    ASSERT_EQ(workers->started.size(), 6u);
    EXPECT_EQ(workers->started[5].request.expectedThumbnailVersion, "v1");
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "/p/unreadable.png"), 0);
}

TEST_F(ThumbnailScheduler, ASourceWithNothingRightNowIsAskedAgain) {
    // The counter is shared with the lambda, which is called after this statement. Calls 0 and 1
    // answer `more`, call 2 gives the item and later calls answer `done`; stopping at the first
    // `more` would never reach the item.
    auto answers = std::make_shared<int>(0);
    controller->setBackgroundSource(
        [answers]() -> ThumbnailController::ScanResult {
            using Kind = ThumbnailController::ScanResult::Kind;
            switch ((*answers)++) {
            case 0:
            case 1:
                return {Kind::more, std::nullopt};
            case 2:
                return {Kind::item, imageItem("/p/later.png")};
            default:
                return {Kind::done, std::nullopt};
            }
        },
        [] {});
    // Adds no entry of its own, so the one request that starts must come from the source.
    controller->prefetch({});
    run();
    ASSERT_EQ(workers->started.size(), 1u);
    EXPECT_EQ(workers->started[0].request.path, "/p/later.png");
}

TEST_F(ThumbnailScheduler, AFrameAfterCancelIsDroppedAndTheEndedTaskTouchesNothing) {
    requestVisible("/p/a.png");
    run();
    controller->cancel(false);
    WorkerEvent event(EventKind::thumbnail);
    event.data = frameOf(1, 1);
    workers->send("/p/a.png", event);
    requestVisible("/p/b.png");
    // The cancelled task ends only now, when `b.png` has been requested. The count of one at the
    // end is `b.png`: the late end of the old task must not release a slot that belongs to newer
    // work.
    workers->finish(workers->started[0].request.id);
    run();
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(cache->images().contains("/p/a.png:v1:true"));
    EXPECT_EQ(controller->running(), 1u);
}

class AttemptLedger : public testing::SchedulerTest {
protected:
    // The ledger works on the test's loop, so the helpers below wait for its coroutines with
    // `await` and give the tests plain results.
    std::shared_ptr<ThumbnailAttemptLedger> ledger = ThumbnailAttemptLedger::make(loop.executor());

    bool contains(std::string path, std::string version) {
        return await(ledger->contains(std::move(path), std::move(version)));
    }
    // True when the attempt was stored, false when the path already has a higher serial.
    bool record(std::string path, std::string version, std::uint64_t serial) {
        return await(ledger->record(std::move(path), std::move(version), serial));
    }
};

TEST_F(AttemptLedger, KeepsTheHigherSerialPerPath) {
    EXPECT_FALSE(contains("/a/photo.png", "A"));
    EXPECT_TRUE(record("/a/photo.png", "A", 7));
    // Serial 5 is below the stored 7, so version B is refused and A stays. Further down B comes
    // with serial 7 and is taken: an equal serial replaces the version.
    EXPECT_FALSE(record("/a/photo.png", "B", 5));
    EXPECT_TRUE(contains("/a/photo.png", "A"));
    EXPECT_FALSE(contains("/a/photo.png", "a"));
    EXPECT_TRUE(record("/a/photo.png", "B", 7));
    EXPECT_TRUE(contains("/a/photo.png", "B"));

    // An empty version is a value like any other. The two largest 64-bit serials differ by one;
    // held as floating point they would round to the same number, and the lower one would then be
    // accepted as equal.
    EXPECT_TRUE(record("/a/caf\u00e9.png", "", 18446744073709551615ull));
    EXPECT_TRUE(contains("/a/caf\u00e9.png", ""));
    EXPECT_FALSE(record("/a/caf\u00e9.png", "C", 18446744073709551614ull));
    // The listing's path collation keeps two normalisations apart: on Linux they are two files.
    EXPECT_FALSE(contains("/a/cafe\u0301.png", ""));
}

TEST_F(AttemptLedger, RefusesInvalidArgumentsAndCancelledCallers) {
    // The explicit length 4 keeps the zero byte inside the path. The long path has 4097 bytes, and
    // the long version is one byte over the size accepted below.
    for (const auto& [path, version] :
         std::vector<std::pair<std::string, std::string>>{{"relative.png", "v"},
                                                          {std::string("/a\0b", 4), "v"},
                                                          {"/" + std::string(4096, 'p'), "v"},
                                                          {"/a.png", std::string(0x100001, 'v')}}) {
        try {
            contains(path, version);
            ADD_FAILURE() << path.size();
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Invalid stored listing row.");
        }
    }
    // Exactly 0x100000 bytes is still accepted, so the limit is inclusive.
    EXPECT_TRUE(record("/a.png", std::string(0x100000, 'v'), 1));

    asio::cancellation_signal signal;
    std::exception_ptr failure;
    bool ended = false;
    asio::co_spawn(loop.executor(), ledger->contains("/a.png", "v"),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, bool) {
                       failure = error;
                       ended = true;
                   }));
    // Emitted before the test runs the loop again, so the cancellation is pending before the
    // ledger's answer can be delivered.
    signal.emit(asio::cancellation_type::all);
    // The handler writes to locals of this test, so the loop runs until it has been called. The
    // bound of 100 rounds turns a lost completion into a failure instead of a hang.
    for (int round = 0; round < 100 && !ended; ++round)
        run();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(isCancellation(failure));
}

} // namespace
} // namespace ferrowin
