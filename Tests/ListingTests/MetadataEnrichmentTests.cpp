// Enrichment cycles against a scripted worker: claims of at most 256 rows, merged batches,
// the refusals of a bad answer, cancellation, and at most four cycles across the application.

#include "Listing/MetadataEnrichment.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ferrowin {
namespace {

using Events = std::vector<WorkerEvent>;
// Opens each warning expected below. A failed cycle adds a space and its reason, while an answer
// that only lacks rows warns with this text alone.
constexpr auto missing = "Some file details could not be read. Refresh to retry.";

// Row n gets the path "/d/f<n>" and the version "v<n>". detailed() derives the same version from
// the path, so row 7 and its details both carry "v7".
FileItem pendingRow(int n) {
    auto item = FileItem::make("/d/f" + std::to_string(n), false, false, false, n, 0, 0, 0, 1000,
                               1000, 0644, "");
    item.edit().metadataComplete = false;
    item.edit().metadataVersion = "v" + std::to_string(n);
    return item;
}

// The path must be one that pendingRow() makes: substr(4) drops "/d/f", so "/d/f12" gives version
// "v12" and size 12, and std::stoll throws when no number follows. The type "Text" is what tells
// an enriched row from a pending one, whose type is empty.
FileItem detailed(const std::string& path) {
    auto item = FileItem::make(path, false, false, false, 0, 0, 0, 0, 1000, 1000, 0644, "Text");
    item.edit().metadataComplete = true;
    item.edit().metadataVersion = "v" + path.substr(4);
    item.edit().size = std::stoll(path.substr(4));
    return item;
}

std::vector<FileItem> detailsFor(const std::vector<std::string>& paths) {
    std::vector<FileItem> items;
    for (const auto& path : paths)
        items.push_back(detailed(path));
    return items;
}

// A worker whose answer to each request is given by a script; `open` keeps the stream running
// until the request is cancelled.
class ScriptedWorker final : public MetadataWorker {
public:
    // With `open` false the stream ends right after the last event, whether or not a complete
    // event was among them.
    struct Answer {
        Events events;
        bool open = false;
    };
    // Unless a test replaces it, a request is answered in full: one batch with details for each
    // requested path, then complete.
    std::function<Answer(const WorkerRequest&)> script = [](const WorkerRequest& request) {
        return Answer{{WorkerEvent(EventKind::batch, detailsFor(*request.paths)),
                       WorkerEvent(EventKind::complete)}};
    };
    std::vector<WorkerRequest> requests;
    // Holds the id of each cancel call, including those for streams that had already ended, so its
    // size counts calls and not interrupted requests.
    std::vector<Uuid> cancelled;
    int acknowledged = 0;

    // Records the request, then queues the scripted events before the caller gets the stream. An
    // open answer leaves its producer in producers_, where cancel() or release() finds it by
    // request id.
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        requests.push_back(request);
        auto [stream, producer] = makeEventStream<WorkerEvent>(32);
        auto answer = script(request);
        for (auto& event : answer.events)
            producer.yield(std::move(event));
        if (answer.open)
            producers_.emplace(request.id, producer);
        else
            producer.finish();
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        co_return std::move(stream);
    }
    Awaitable<void> acknowledge(Uuid) override {
        ++acknowledged;
        co_return;
    }
    // Ending an open stream here sends no complete event first, which is how it differs from
    // release(). An id without an open stream is only recorded.
    Awaitable<void> cancel(Uuid id) override {
        cancelled.push_back(id);
        if (const auto open = producers_.find(id); open != producers_.end()) {
            open->second.finish();
            producers_.erase(open);
        }
        co_return;
    }
    // Takes an index into `requests`, not an id, and lets that request end normally. The request
    // must still be open, as at() throws for one that was cancelled, released or never kept open.
    void release(std::size_t request) {
        const auto id = requests.at(request).id;
        producers_.at(id).yield(WorkerEvent(EventKind::complete));
        producers_.at(id).finish();
        producers_.erase(id);
    }

private:
    // Streams still running, by request id; an entry leaves the map as soon as its stream is
    // finished.
    std::map<Uuid, EventProducer<WorkerEvent>> producers_;
};

class MetadataEnrichmentTest : public ::testing::Test {
protected:
    struct Listing {
        std::shared_ptr<ListingStore> store;
        std::shared_ptr<MetadataEnrichment> enrichment;
        std::vector<ListingSnapshot> published;
        std::vector<std::string> warnings;
        int finished = 0;
    };

    // Returns a store already filled with pending rows and an enrichment that has not been
    // started; the test starts it with kick() or finishInput().
    std::unique_ptr<Listing> listing(int rows) {
        auto made = std::make_unique<Listing>();
        made->store = std::make_shared<ListingStore>(io.get_executor(), std::nullopt, std::nullopt,
                                                     std::nullopt, 134'217'728);
        std::vector<FileItem> items;
        for (int n = 0; n < rows; ++n)
            items.push_back(pendingRow(n));
        bool done = false;
        asio::co_spawn(io, made->store->ingest(items, FileSortOrder{}, false, true),
                       [&](std::exception_ptr, std::optional<ListingSnapshot>) { done = true; });
        // The completion handler writes to the local `done`, so the ingest has to be over before
        // this function returns.
        settle();
        EXPECT_TRUE(done);
        MetadataEnrichment::Callbacks callbacks;
        // The callbacks keep the bare address of the Listing. It lives on the heap so that this
        // address holds while the unique_ptr is returned or moved into a vector.
        auto* target = made.get();
        callbacks.publish = [target](const ListingSnapshot& s) { target->published.push_back(s); };
        callbacks.warning = [target](const std::string& w) { target->warnings.push_back(w); };
        callbacks.finished = [target] { ++target->finished; };
        made->enrichment = std::make_shared<MetadataEnrichment>(io.get_executor(), made->store,
                                                                worker, scheduler, callbacks);
        return made;
    }

    // Runs everything that is ready; streams kept open stay waiting.
    void settle() {
        // An io_context that has run out of work counts as stopped, and poll() would then run
        // nothing until restart() is called. Since poll() never blocks, a cycle waiting on an open
        // stream does not hang the test.
        io.restart();
        while (io.poll() > 0) {
        }
    }

    // Declared before the worker and the scheduler, so it is destroyed after them; the scheduler
    // is built on its executor.
    asio::io_context io;
    std::shared_ptr<ScriptedWorker> worker = std::make_shared<ScriptedWorker>();
    // One scheduler serves all listings of a test, which is what lets the limit on running cycles
    // be seen across several of them.
    std::shared_ptr<MetadataScheduler> scheduler =
        std::make_shared<MetadataScheduler>(io.get_executor());
};

// finishInput() is enough to start the work without a kick. The 600 rows split into claims of 256,
// 256 and 88, and `finished` is reported once, not once per cycle.
TEST_F(MetadataEnrichmentTest, SixHundredRowsInThreeCyclesThenTheFinalSnapshot) {
    auto folder = listing(600);
    folder->enrichment->finishInput();
    settle();
    ASSERT_EQ(worker->requests.size(), 3u);
    EXPECT_EQ(worker->requests[0].paths->size(), 256u);
    EXPECT_EQ(worker->requests[1].paths->size(), 256u);
    EXPECT_EQ(worker->requests[2].paths->size(), 88u);
    EXPECT_EQ(worker->requests[0].service, Service::metadataBatch);
    EXPECT_EQ(worker->acknowledged, 3);
    EXPECT_EQ(worker->cancelled.size(), 3u); // every cycle stops its worker
    EXPECT_TRUE(folder->warnings.empty());
    EXPECT_EQ(folder->finished, 1);
    ASSERT_FALSE(folder->published.empty());
    // The last snapshot holds the whole listing with the details of all three cycles merged in,
    // not just the 88 rows of the last claim.
    const auto& last = folder->published.back();
    ASSERT_EQ(last.count(), 600);
    for (std::int64_t i = 0; i < last.count(); ++i)
        EXPECT_EQ(last.items[i]->type, "Text");
    EXPECT_EQ(scheduler->activeCount(), 0u);
}

TEST_F(MetadataEnrichmentTest, KicksWhileScheduledQueueOneCycle) {
    auto folder = listing(3);
    for (int i = 0; i < 10; ++i)
        folder->enrichment->kick();
    // Nothing has run yet, so the one cycle may be counted as pending or as active; the sum covers
    // both.
    EXPECT_EQ(scheduler->pendingCount() + scheduler->activeCount(), 1u);
    settle();
    EXPECT_EQ(worker->requests.size(), 1u);
    EXPECT_EQ(folder->finished, 0); // the input is not complete yet
    folder->enrichment->finishInput();
    settle();
    EXPECT_EQ(folder->finished, 1);
}

TEST_F(MetadataEnrichmentTest, AHoldLetsTheCycleInFlightEndAndStartsNoneUntilReleased) {
    const auto answerAtOnce = worker->script;
    // The batch arrives but no complete event follows, so the first cycle has its details and is
    // still in flight when the hold comes.
    worker->script = [](const WorkerRequest& request) {
        return ScriptedWorker::Answer{{WorkerEvent(EventKind::batch, detailsFor(*request.paths))},
                                      true};
    };
    auto folder = listing(600);
    folder->enrichment->kick();
    settle();
    ASSERT_EQ(worker->requests.size(), 1u);
    folder->enrichment->hold();
    // This kick comes during the hold and must not start a cycle, not even once the running one
    // has ended.
    folder->enrichment->kick();
    worker->release(0);
    settle();
    EXPECT_EQ(worker->requests.size(), 1u) << "a held enrichment starts no cycle";
    EXPECT_EQ(scheduler->pendingCount() + scheduler->activeCount(), 0u);
    // Back to answers that complete by themselves: the 344 rows left need two more cycles, of 256
    // and 88.
    worker->script = answerAtOnce;
    folder->enrichment->release();
    folder->enrichment->finishInput();
    settle();
    ASSERT_EQ(worker->requests.size(), 3u);
    EXPECT_EQ(worker->requests[1].paths->size(), 256u);
    EXPECT_EQ(worker->requests[2].paths->size(), 88u);
    EXPECT_EQ(folder->finished, 1);
    ASSERT_FALSE(folder->published.empty());
    const auto& last = folder->published.back();
    ASSERT_EQ(last.count(), 600);
    for (std::int64_t i = 0; i < last.count(); ++i)
        EXPECT_EQ(last.items[i]->type, "Text") << "the rows claimed before the hold kept theirs";
}

TEST_F(MetadataEnrichmentTest, BadAnswersFailTheEnrichment) {
    struct Case {
        std::function<ScriptedWorker::Answer(const WorkerRequest&)> script;
        std::string warning;
    };
    const std::vector<Case> cases{
        {[](const WorkerRequest& r) {
             // The second batch repeats a path that the first already answered, which makes the
             // whole response invalid.
             const auto first = detailsFor({r.paths->front()});
             return ScriptedWorker::Answer{{WorkerEvent(EventKind::batch, first),
                                            WorkerEvent(EventKind::batch, first),
                                            WorkerEvent(EventKind::complete)}};
         },
         std::string(missing) + " The file details response is invalid."},
        {[](const WorkerRequest& r) {
             // All details are there, but the stream ends without a complete event.
             return ScriptedWorker::Answer{{WorkerEvent(EventKind::batch, detailsFor(*r.paths))}};
         },
         std::string(missing) + " The file details response ended early."},
        {[](const WorkerRequest&) {
             // The worker's own message becomes the reason in the warning.
             return ScriptedWorker::Answer{{WorkerEvent(EventKind::error, std::nullopt,
                                                        std::nullopt, std::nullopt, "Disk gone")}};
         },
         std::string(missing) + " Disk gone"},
    };
    for (const auto& c : cases) {
        worker->script = c.script;
        worker->requests.clear();
        // 300 rows are more than one claim of 256, so a single request shows that the failure
        // stopped the work and not a lack of rows.
        auto folder = listing(300);
        folder->enrichment->kick();
        settle();
        EXPECT_EQ(folder->warnings, std::vector<std::string>{c.warning});
        EXPECT_TRUE(folder->enrichment->hasFailed());
        EXPECT_EQ(worker->requests.size(), 1u); // no further cycle
        folder->enrichment->finishInput();
        // There is no settle() in between: after a failure finishInput() reports the end before it
        // returns.
        EXPECT_EQ(folder->finished, 1);
    }
}

TEST_F(MetadataEnrichmentTest, AShortAnswerWarnsOnceAndGoesOn) {
    worker->script = [](const WorkerRequest& r) {
        auto paths = *r.paths;
        // Only the full claim is cut, from 256 to 250 rows. The six rows without details bring one
        // warning and no third request, and the listing still finishes.
        if (paths.size() == 256)
            paths.resize(250);
        return ScriptedWorker::Answer{
            {WorkerEvent(EventKind::batch, detailsFor(paths)), WorkerEvent(EventKind::complete)}};
    };
    auto folder = listing(300);
    folder->enrichment->finishInput();
    settle();
    EXPECT_EQ(folder->warnings, std::vector<std::string>{missing});
    EXPECT_EQ(worker->requests.size(), 2u);
    EXPECT_EQ(folder->finished, 1);
}

TEST_F(MetadataEnrichmentTest, AtMostFourCyclesRunAtOnce) {
    // Streams without events that stay open keep each started cycle active until the test releases
    // or cancels it.
    worker->script = [](const WorkerRequest&) { return ScriptedWorker::Answer{{}, true}; };
    std::vector<std::unique_ptr<Listing>> folders;
    for (int i = 0; i < 5; ++i) {
        folders.push_back(listing(2));
        folders.back()->enrichment->kick();
    }
    settle();
    EXPECT_EQ(scheduler->activeCount(), 4u);
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    EXPECT_EQ(worker->requests.size(), 4u);
    // Ending one cycle frees one of the four places, and the fifth listing takes it with the fifth
    // request.
    worker->release(0);
    settle();
    EXPECT_EQ(worker->requests.size(), 5u);
    EXPECT_EQ(scheduler->activeCount(), 4u);
    // The finished listing's next cycle waits behind the four.
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    // Cancelling must clear both the four running cycles and the one still waiting.
    for (auto& folder : folders)
        folder->enrichment->cancel();
    settle();
    EXPECT_EQ(scheduler->activeCount(), 0u);
}

TEST_F(MetadataEnrichmentTest, CancelStopsTheWorkerAndReportsNothing) {
    worker->script = [](const WorkerRequest&) { return ScriptedWorker::Answer{{}, true}; };
    auto folder = listing(5);
    // The input is complete, so `finished` would be due once the rows are done; cancelling
    // suppresses even that.
    folder->enrichment->finishInput();
    settle();
    ASSERT_EQ(worker->requests.size(), 1u);
    folder->enrichment->cancel();
    settle();
    ASSERT_FALSE(worker->cancelled.empty());
    EXPECT_EQ(worker->cancelled.front(), worker->requests[0].id);
    EXPECT_TRUE(folder->published.empty());
    EXPECT_TRUE(folder->warnings.empty());
    EXPECT_EQ(folder->finished, 0);
    // Cancellation is final: a later kick sends no request.
    folder->enrichment->kick();
    settle();
    EXPECT_EQ(worker->requests.size(), 1u);
}

} // namespace
} // namespace ferrowin
