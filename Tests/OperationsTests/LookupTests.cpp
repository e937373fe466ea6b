/*
 * Drives the controller's lookup of temporary copies left by cancelled replacements, with a
 * scripted worker in place of a real one. A test queues a job with add(), asks with
 * findTemporaryCopies(), lets the queue work with run(), and feeds the worker's events through
 * answer(). The outcome is then read from the job's record and from locationMessage(). answer()
 * takes the worker started last, so a lookup must be running before it is called.
 */
#include "Protocol/Wire.hpp"
#include "Publication/OperationLocations.hpp"
#include "QueueFixture.hpp"

namespace ferrowin::testing {
namespace {

class LookupTest : public QueueFixture {
protected:
    // A cancelled copy whose replacement was approved and stopped for a rollback.
    Job cancelledReplacement() {
        auto j = job();
        j.state = JobState::cancelled;
        j.replacementApproved = true;
        j.rollbackRequested = true;
        return j;
    }
    Uuid add(Job j) {
        controller->enqueue(j);
        run();
        return j.id;
    }
    // Answers the lookup of the job with these events and ends its stream.
    void answer(const Uuid& id, std::vector<WorkerEvent> events) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(controller->isFindingLocations(id));
        auto& worker = workers->started.back();
        EXPECT_EQ(worker.request.service, Service::operationLocations);
        EXPECT_EQ(worker.request.job->id, id);
        for (auto& e : events)
            worker.events.yield(std::move(e));
        // The stream ends here whether or not a complete event was among the events, which lets a
        // test play a worker that stops early.
        worker.events.finish();
        run();
        EXPECT_FALSE(controller->isFindingLocations(id));
    }
    static WorkerEvent found(std::vector<FilePair> pairs, std::optional<std::int64_t> count,
                             std::optional<std::string> message = {}) {
        WorkerEvent e(EventKind::operationLocations);
        e.pairs = std::move(pairs);
        e.retainedCopyCount = count;
        e.message = std::move(message);
        return e;
    }
    // Sources and destinations are absolute and differ by their number, so these pairs pass the
    // checks on an answer as long as n is within the limit of 100.
    static std::vector<FilePair> copies(int n, const std::string& prefix = "/tmp/to/.c") {
        std::vector<FilePair> pairs;
        for (int i = 0; i < n; ++i)
            pairs.emplace_back("/tmp/from/" + std::to_string(i), prefix + std::to_string(i));
        return pairs;
    }
};

TEST_F(LookupTest, RecordsTheCopiesTheWorkerFound) {
    const auto id = add(cancelledReplacement());
    controller->findTemporaryCopies(id);
    controller->findTemporaryCopies(id); // a second request meanwhile does nothing
    run();
    EXPECT_EQ(workers->started.size(), 1u);
    // The count may exceed the list: 100 pairs are named out of 150 copies, and both figures are
    // recorded.
    answer(id, {found(copies(100), 150), WorkerEvent(EventKind::complete)});
    EXPECT_EQ(at(0).retainedCopies->size(), 100u);
    EXPECT_EQ(at(0).retainedCopyCount, 150);
    EXPECT_FALSE(controller->locationMessage(id));
    // The worker is cancelled by its request's id, not the job's, and even after it has reported
    // completion.
    EXPECT_TRUE(workers->called("cancel " + workers->started.back().request.id.text()));
    // Recorded: no longer offered.
    controller->findTemporaryCopies(id);
    run();
    EXPECT_EQ(workers->started.size(), 1u);
}

// A large cancelled replacement asks in a frame that fits: the lookup carries what it reads,
// never the results of the items the job had finished.
TEST_F(LookupTest, TheRequestOfALargeJobFitsOneFrame) {
    auto large = cancelledReplacement();
    const std::string folder = "/tmp/from/" + std::string(200, 'd');
    // Each source is about 215 bytes, so the sources alone come to some 2.6 million. Each result
    // repeats its source twice and adds 808 bytes, which makes nearly 15 million more. The results
    // are thus what has to stay out of the request.
    for (int i = 0; i < 12'000; ++i)
        large.sources.push_back(folder + "/" + std::to_string(i));
    for (const auto& source : large.sources)
        large.results.emplace_back(source, "/tmp/to/" + std::string(800, 'r') + source);
    large.retainedCopies = copies(3);
    // Shows first that the whole job does not fit a frame; without this the size check below could
    // pass for a job that was never too large.
    ASSERT_THROW(
        Wire::encode(WorkerRequest::make(Service::operationLocations, "", large), Wire::maxFrame),
        ServiceError);
    const auto id = add(large);
    controller->findTemporaryCopies(id);
    run();
    const auto& request = workers->started.back().request;
    EXPECT_LE(Wire::encode(request, Wire::maxFrame).size(), std::size_t(Wire::maxFrame));
    EXPECT_NO_THROW(request.validateLocations());
    EXPECT_EQ(request.job->sources, large.sources);
    EXPECT_EQ(request.job->destination, large.destination);
    EXPECT_EQ(request.job->retainedCopies, large.retainedCopies);
    EXPECT_TRUE(request.job->results.empty());
    EXPECT_TRUE(OperationLocations::canRecover(*request.job));
    answer(id, {found(copies(2), 2), WorkerEvent(EventKind::complete)});
    // The answer replaces the three copies known before and is not added to them. The stored job
    // keeps its results, as they were left out of the request only.
    EXPECT_EQ(at(0).retainedCopies->size(), 2u);
    EXPECT_EQ(at(0).results.size(), large.results.size());
}

TEST_F(LookupTest, ChecksTheAnswerBeforeItChangesTheJob) {
    struct Case {
        std::vector<WorkerEvent> events;
        std::string message;
    };
    auto error = WorkerEvent(EventKind::error);
    auto longError = WorkerEvent(EventKind::error);
    longError.message = std::string(600, 'e');
    // In order: more than 100 pairs, more pairs than the count claims, no complete event, a
    // relative destination, two copies sharing one destination, an error without text, which gets
    // a default message, and an error of 600 characters, which is cut to 500.
    const std::vector<Case> cases{
        {{found(copies(101), 101), WorkerEvent(EventKind::complete)},
         "The temporary-copy lookup did not finish."},
        {{found(copies(5), 3), WorkerEvent(EventKind::complete)},
         "The temporary-copy lookup did not finish."},
        {{found(copies(2), 2)}, "The temporary-copy lookup did not finish."},
        {{found({FilePair("/tmp/a", "relative")}, 1), WorkerEvent(EventKind::complete)},
         "The temporary-copy locations are incomplete."},
        {{found({FilePair("/tmp/a", "/tmp/to/x"), FilePair("/tmp/b", "/tmp/to/x")}, 2),
          WorkerEvent(EventKind::complete)},
         "The temporary-copy locations are incomplete."},
        {{error}, "Temporary copies could not be located."},
        {{longError}, std::string(500, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh job for each case keeps an earlier message or record from deciding the next one;
        // the newest job is the last in the list, hence jobs().back() below.
        const auto id = add(cancelledReplacement());
        controller->findTemporaryCopies(id);
        run();
        answer(id, c.events);
        EXPECT_EQ(controller->locationMessage(id), c.message);
        EXPECT_FALSE(controller->jobs().back().retainedCopies);
    }
}

TEST_F(LookupTest, MessagesWithAndWithoutPairs) {
    const auto withPairs = add(cancelledReplacement());
    controller->findTemporaryCopies(withPairs);
    run();
    answer(withPairs, {found(copies(1), 3,
                             "Found 1 recorded location. Some older operation "
                             "details could not be read (2). More temporary "
                             "copies may remain."),
                       WorkerEvent(EventKind::complete)});
    EXPECT_EQ(at(0).retainedCopies->size(), 1u);
    // Unlike the answer of 100 out of 150, this one came with a message, and its count of 3 is not
    // recorded. The copies are kept all the same.
    EXPECT_FALSE(at(0).retainedCopyCount); // still offered
    EXPECT_TRUE(controller->locationMessage(withPairs)->starts_with("Found 1 recorded location."));

    const auto none = add(cancelledReplacement());
    controller->findTemporaryCopies(none);
    run();
    answer(none, {found({}, 0), WorkerEvent(EventKind::complete)});
    EXPECT_EQ(controller->locationMessage(none),
              "No temporary-copy locations were found in this operation\u2019s saved records.");
    // Zero is a recorded count and differs from none: the lookup was done and found nothing.
    EXPECT_EQ(at(1).retainedCopyCount, 0);
}

TEST_F(LookupTest, AtMostFourRunAtOnceAndOnlyForJobsThatNeedOne) {
    const auto plain = add(job());
    controller->findTemporaryCopies(plain);
    run();
    // The queue may have started this job's own transfer, so an empty list of workers cannot be
    // demanded; what matters is that the newest one is no lookup.
    EXPECT_TRUE(workers->started.empty() ||
                workers->started.back().request.service == Service::transfer);
    std::vector<Uuid> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(add(cancelledReplacement()));
    // Counted after the jobs are added, so that only workers started by the five requests show up
    // in the difference.
    const auto before = workers->started.size();
    for (const auto& id : ids)
        controller->findTemporaryCopies(id);
    run();
    // Four of the five requests get a worker; the fifth gets a message telling the user to try
    // again.
    EXPECT_EQ(workers->started.size(), before + 4);
    EXPECT_EQ(controller->locationMessage(ids[4]),
              "Other temporary-copy lookups are still running. Try again when one finishes.");
    // Quitting during a lookup leaves no message and stops its worker.
    controller->prepareForShutdown();
    run();
    EXPECT_FALSE(controller->locationMessage(ids[0]));
    EXPECT_TRUE(workers->called("cancel " + workers->started.back().request.id.text()));
}

} // namespace
} // namespace ferrowin::testing
