// Batch rename and grouping through the bundle's real worker: the "rename-preview" service
// with its acknowledged batches, and "transfer" requests of a swap a↔b, a cycle a→b→c→a and a
// grouping, each run again after it completed.

#include "ProbeRun.hpp"
#include "RenameFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// Starts a worker for each request and judges it by the events it sends and the files it leaves
// behind. Every test works in its own temporary folder, and SetUp names the checkpoint folder in
// the environment before a worker can start. The preview test needs the whole event sequence and
// goes through events(), while the rename and grouping tests go through run(), which keeps only
// the last event.
class RenameWorker : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Built from folder, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::string items = folder / "items";

    void SetUp() override {
        makeFolder(items);
        ::setenv("TARNQUILL_STATE_DIR", (folder / "checkpoints").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TARNQUILL_STATE_DIR"); }

    std::vector<WorkerEvent> events(const WorkerRequest& request) {
        ProbeRun probe(folder.path(), request, {});
        // The events are read only once the run has ended, so the list is complete.
        probe.finish();
        return probe.events;
    }
    WorkerEvent run(const Job& job) { return lastEventOf(folder.path(), job); }
};

TEST_F(RenameWorker, PreviewsInAcknowledgedBatches) {
    std::vector<std::string> paths;
    // One path more than the 256 a batch holds, which forces a second batch with a single entry.
    for (int i = 0; i < 257; ++i) {
        paths.push_back(items + "/f" + std::to_string(i) + ".txt");
        writeFile(paths.back());
    }
    WorkerRequest request = WorkerRequest::make(Service::renamePreview, "");
    request.paths = paths;
    RenameOptions options;
    options.templateText = "photo {number}";
    options.digits = 3;
    request.renameOptions = options;
    const auto sent = events(request);
    std::vector<std::string> kinds;
    for (const auto& event : sent)
        kinds.emplace_back(json::nameOf(event.kind));
    // An assertion rather than an expectation, because the lines below index the first two events.
    ASSERT_THAT(kinds, ElementsAre("rename-preview", "rename-preview", "complete"));
    EXPECT_EQ(sent[0].renamePreview->size(), 256u);
    // Numbering starts at 1 and runs on across batches: index 256 becomes 257, which already fills
    // the three digits.
    EXPECT_EQ(sent[1].renamePreview->front().destination, items + "/photo 257.txt");
}

TEST_F(RenameWorker, SwapsAndCyclesNamesThroughTheRealWorker) {
    writeFile(items + "/a.txt", "A");
    writeFile(items + "/b.txt", "B");
    // Each destination is still occupied by the other source, so plain renames in sequence would
    // collide.
    const Job swap = batchJob({plannedEntry(items + "/a.txt", items + "/b.txt"),
                               plannedEntry(items + "/b.txt", items + "/a.txt")});
    const WorkerEvent swapped = run(swap);
    ASSERT_EQ(swapped.kind, EventKind::completed) << swapped.message.value_or("");
    EXPECT_EQ(readFile(items + "/a.txt"), "B");
    EXPECT_EQ(readFile(items + "/b.txt"), "A");
    EXPECT_EQ(swapped.job->results.size(), 2u);

    writeFile(items + "/c.txt", "C");
    // Starts from the swapped contents: a holds "B", b holds "A" and c holds "C".
    const Job cycle = batchJob({plannedEntry(items + "/a.txt", items + "/b.txt"),
                                plannedEntry(items + "/b.txt", items + "/c.txt"),
                                plannedEntry(items + "/c.txt", items + "/a.txt")});
    ASSERT_EQ(run(cycle).kind, EventKind::completed);
    EXPECT_EQ(readFile(items + "/b.txt"), "B");
    EXPECT_EQ(readFile(items + "/c.txt"), "A");
    EXPECT_EQ(readFile(items + "/a.txt"), "C");
    // A second rotation would bring "A" from c.txt into a.txt, so "C" there shows that the
    // finished job moved nothing again.
    const WorkerEvent again = run(cycle);
    ASSERT_EQ(again.kind, EventKind::completed) << again.message.value_or("");
    EXPECT_EQ(readFile(items + "/a.txt"), "C");
}

TEST_F(RenameWorker, GroupsThroughTheRealWorker) {
    writeFile(items + "/a.txt", "A");
    makeFolder(items + "/tree");
    const Job job =
        boundJob(OperationKind::group, {items + "/a.txt", items + "/tree"}, items, "Together");
    const WorkerEvent grouped = run(job);
    ASSERT_EQ(grouped.kind, EventKind::completed) << grouped.message.value_or("");
    EXPECT_EQ(grouped.job->groupedFolder, items + "/Together");
    EXPECT_EQ(readFile(items + "/Together/a.txt"), "A");
    EXPECT_TRUE(present(items + "/Together/tree"));
    // Repeats the same job over the finished group, where "Together" already exists.
    EXPECT_EQ(run(job).kind, EventKind::completed);
}

} // namespace
} // namespace ferrowin
