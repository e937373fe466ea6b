/*
 * Sends requests through the worker's service dispatch inside the test process and checks the
 * events and the error text that come back. Most tests build a small folder, pass its path to
 * serveInProcess and compare the captured kinds, items or error. The last one goes round the
 * dispatch: it writes a job record straight through a WorkerOutput into a memory file and decodes
 * the frames found there.
 */
#include "ServeInProcess.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::makeFolder;
using testing::request;
using testing::serveInProcess;
using testing::TemporaryFolder;
using testing::writeFile;

TEST(Dispatch, ServicesNotServedHereAreUnknown) {
    // The root exists, so the error can only concern the service. It has to come before the first
    // event is written.
    for (const Service service : {Service::thumbnail, Service::icon}) {
        const auto served = serveInProcess(request(service, "/"));
        EXPECT_EQ(served.error, "Unknown service") << service;
        EXPECT_TRUE(served.events.empty()) << service;
    }
}

TEST(Dispatch, MetadataReportsTheOneItem) {
    TemporaryFolder folder;
    writeFile(folder / "a.txt", "abc");
    const auto served = serveInProcess(request(Service::metadata, folder / "a.txt"));
    EXPECT_THAT(served.kinds(), ElementsAre("metadata", "complete"));
    ASSERT_EQ(served.events[0].items->size(), 1u);
    EXPECT_EQ(served.events[0].items->front()->path, folder / "a.txt");
    EXPECT_EQ(served.events[0].items->front()->metadataComplete, true);
    // A missing item is reported with the plain system error text.
    EXPECT_EQ(serveInProcess(request(Service::metadata, folder / "gone")).error,
              std::strerror(ENOENT));
}

TEST(Dispatch, ResolveLinkReportsTheTargetOrRefusesALoop) {
    TemporaryFolder folder;
    writeFile(folder / "target.txt");
    ASSERT_EQ(::symlink("target.txt", (folder / "link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (folder / "dangling").c_str()), 0);
    // A link to itself, the shortest possible loop. It and the dangling link get the same message.
    ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);

    const auto served = serveInProcess(request(Service::resolveLink, folder / "link"));
    EXPECT_THAT(served.kinds(), ElementsAre("metadata", "complete"));
    EXPECT_EQ(served.events[0].items->front()->path, folder / "target.txt");
    // A path that is no link resolves to itself, so callers need not check first.
    EXPECT_EQ(serveInProcess(request(Service::resolveLink, folder / "target.txt"))
                  .events[0]
                  .items->front()
                  ->path,
              folder / "target.txt");
    for (const char* bad : {"dangling", "loop"})
        EXPECT_EQ(serveInProcess(request(Service::resolveLink, folder / bad)).error,
                  "The link target is unavailable or contains a link loop")
            << bad;
    // Listed, a link takes its target's type.
    const auto typeOf = [&](const char* name) {
        return serveInProcess(request(Service::metadata, folder / name))
            .events[0]
            .items->front()
            ->type;
    };
    EXPECT_EQ(typeOf("link"), typeOf("target.txt"));
}

TEST(Dispatch, FileDropReportsTheDecisionAndTheFolder) {
    TemporaryFolder folder;
    makeFolder(folder / "dest");
    writeFile(folder / "a");
    auto r = request(Service::fileDrop, folder / "dest");
    // The request's own path is the destination; the dragged items go in the list.
    r.paths = std::vector<std::string>{folder / "a"};
    const auto served = serveInProcess(r);
    EXPECT_THAT(served.kinds(), ElementsAre("file-drop", "complete"));
    EXPECT_EQ(served.events[0].fileDropDecision, FileDropDecision::move);
    EXPECT_TRUE(served.events[0].folderIdentity);
}

// A final record whose results one frame cannot carry sends them ahead, in order and each frame
// within the limit; a record that fits goes as it is.
TEST(Dispatch, AFinalRecordTooLargeForOneFrameSendsItsResultsAhead) {
    Job job = Job::make(OperationKind::trash, {}, "");
    const std::string folder = "/home/someone/" + std::string(2000, 'f');
    // Each source path is a little over 2,000 bytes, so 5,000 of them make the 10 MB. The paths
    // need not exist, as only the record is written.
    for (int i = 0; i < 5000; ++i) // 10 MB
        job.results.emplace_back(folder + "/" + std::to_string(i), "/trash/" + std::to_string(i));
    const auto sent = [](const Job& job) {
        // A memory file takes the whole output with no reader at the other end. A pipe would fill
        // up and block, because decoding starts only after the output call has returned.
        const int fd = ::memfd_create("worker-events", MFD_CLOEXEC);
        WorkerOutput(fd, [] {}).output(WorkerEvent(EventKind::completed, std::nullopt, job));
        auto events = testing::decodeFrames(testing::readAll(fd));
        ::close(fd);
        return events;
    };

    const auto events = sent(job);
    // At least two frames of results and the final record, which proves that the results were
    // split and not just moved.
    ASSERT_GE(events.size(), 3u);
    std::vector<FilePair> results;
    // Gathers the pairs from all frames but the last, in the order they arrived. Comparing them
    // with the job's own list below shows that none was lost, repeated or reordered at a frame's
    // edge.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, EventKind::progress);
        EXPECT_FALSE(events[i].job);
        results.insert(results.end(), events[i].pairs->begin(), events[i].pairs->end());
    }
    EXPECT_EQ(events.back().kind, EventKind::completed);
    // The final record must not carry the results again, or a receiver adding up both would count
    // them twice.
    EXPECT_TRUE(events.back().job->results.empty());
    EXPECT_EQ(results, job.results);

    // Ten results are about 20 KB and stay inside the record: one frame, with nothing sent ahead.
    job.results.resize(10);
    const auto small = sent(job);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].job->results, job.results);
}

} // namespace
} // namespace ferrowin
