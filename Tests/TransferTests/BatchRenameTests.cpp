// Batch rename apply in process: swaps and cycles through temporary names, a failure injected
// through the rename operation and a real SIGKILL at every rename of both phases and after the
// journal completed, each followed by a new run that completes or stops with its message and
// loses no item; the plan checks; journals without steps; and the undo of a finished rename.

#include "RenameFixture.hpp"
#include "Transfer/BatchRename.hpp"
#include "Transfer/BatchRenameTransfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace ferrowin {
namespace {

using namespace testing;
using Fault = InjectedRename::Fault;

// The tests lean on one property: a job keeps its id, and apply() passes the same root each time,
// so calling it twice with the same job makes the second call find the journal the first one left.
// Recovery is tested this way, with a faulty or killed first run and a plain second one.
class BatchRenameApply : public RenameItems {
protected:
    // Without a second argument the options hold an empty file system pointer, and no fault is
    // injected. Tests pass an injected one to the run that must fail, then omit it for the rerun.
    Job apply(const Job& job, std::shared_ptr<TransferFileSystem> fileSystem = {}) {
        NativeTransfer::Options options;
        options.fileSystem = std::move(fileSystem);
        return BatchRename::apply(job, root, keptEvents(), options);
    }
    // Turns a run that throws into its message, so refusals compare as plain strings. Tests that
    // care just about the failure itself compare with "no failure" instead of a certain message.
    std::string failure(const Job& job, std::shared_ptr<TransferFileSystem> fileSystem = {}) {
        return failureOf([&] { apply(job, std::move(fileSystem)); });
    }
    // a → b → c → a: every name is taken by the entry before it.
    Job cycle() {
        // The content is the capital of the original name, so after the renames it tells which
        // item ended up under which name.
        writeFile(items + "/a", "A");
        writeFile(items + "/b", "B");
        writeFile(items + "/c", "C");
        return batchJob({plannedEntry(items + "/a", items + "/b"),
                         plannedEntry(items + "/b", items + "/c"),
                         plannedEntry(items + "/c", items + "/a")});
    }
    // Contents must have moved on by one name: A is now in b, B in c and C in a. The count of
    // three entries also catches a temporary name left behind, which the content checks alone
    // would miss.
    void expectCycled() {
        EXPECT_EQ(readFile(items + "/b"), "A");
        EXPECT_EQ(readFile(items + "/c"), "B");
        EXPECT_EQ(readFile(items + "/a"), "C");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(items),
                                std::filesystem::directory_iterator()),
                  3);
    }
    // Tests that plant their own journal write to this same path, a folder named after the job's
    // id below root.
    std::string journal(const Job& job) {
        return readFile(root + "/" + job.id.text() + "/rename.json");
    }
};

TEST_F(BatchRenameApply, ProgressIsPacedAndLeavesTheResultsToTheCompletedJob) {
    constexpr int count = 64;
    std::vector<RenameEntry> entries;
    for (int i = 0; i < count; ++i) {
        const std::string name = items + "/f" + std::to_string(i);
        writeFile(name);
        entries.push_back(plannedEntry(name, name + ".renamed"));
    }
    // The clock brackets the whole call, so the measured time covers the span in which events were
    // sent. The limit below grows with it, and a slow machine does not break the test.
    const auto started = std::chrono::steady_clock::now();
    const Job done = apply(batchJob(entries));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(done.results.size(), std::size_t(count));
    std::size_t progress = 0;
    for (const auto& event : events)
        if (event.kind == EventKind::progress) {
            ++progress;
            ASSERT_TRUE(event.job);
            EXPECT_TRUE(event.job->results.empty());
        }
    // One at once, then at most one every 0.15 s: never one per item or per nested step.
    EXPECT_GE(progress, 1u);
    // A run of 0.3 s may send 2 + 0.3 / 0.15 = 4 progress events. One for each of the 64 items
    // would exceed this unless the run took more than nine seconds.
    EXPECT_LE(double(progress), 2 + seconds / 0.15);
    EXPECT_EQ(events.back().kind, EventKind::completed);
}

TEST_F(BatchRenameApply, SwapsNamesAndKeepsEveryItem) {
    writeFile(items + "/a.txt", "A");
    writeFile(items + "/b.txt", "B");
    // Identities are taken before the swap. Finding them under the exchanged names afterwards
    // shows that the files themselves moved, which equal content alone would not prove.
    const auto a = shortIdentityOf(items + "/a.txt"), b = shortIdentityOf(items + "/b.txt");
    const Job job = batchJob({plannedEntry(items + "/a.txt", items + "/b.txt"),
                              plannedEntry(items + "/b.txt", items + "/a.txt")});
    const Job done = apply(job);
    EXPECT_EQ(done.state, JobState::completed);
    EXPECT_EQ(done.items, 2);
    // The finished job no longer carries its plan; the results checked below give the old and new
    // path of both items.
    EXPECT_FALSE(done.renameEntries);
    EXPECT_EQ(shortIdentityOf(items + "/b.txt"), a);
    EXPECT_EQ(shortIdentityOf(items + "/a.txt"), b);
    ASSERT_EQ(done.results.size(), 2u);
    for (const auto& pair : done.results) {
        EXPECT_EQ(pair.destinationSignature, pair.destinationIdentity);
        EXPECT_EQ(pair.sourceParentIdentity, folderIdentity(items));
        EXPECT_EQ(pair.destinationParentIdentity, folderIdentity(items));
    }
    EXPECT_EQ(done.results[0].source, items + "/a.txt");
    EXPECT_EQ(done.results[0].destination, items + "/b.txt");
    EXPECT_EQ(events.back().kind, EventKind::completed);
    EXPECT_THAT(journal(job), ::testing::HasSubstr("\"phase\":\"completed\""));

    // A run after completion renames nothing and reports the same results.
    const Job again = apply(job);
    EXPECT_EQ(again.results, done.results);
    // Swapping twice would restore the old names and put "A" back here. Reading "B" therefore
    // shows that the second run left the files alone.
    EXPECT_EQ(readFile(items + "/a.txt"), "B");
}

// Renames 1 to 3 give the items temporary names and 4 to 6 give them their new ones. With two
// faults at six positions, twelve rounds cover both phases, including the border between them.
TEST_F(BatchRenameApply, AKillAtAnyRenameIsFinishedByTheNextRun) {
    // Three entries make six step renames, each a crash point before and after it renames.
    for (const Fault fault : {Fault::killBefore, Fault::killAfter})
        for (int at = 1; at <= 6; ++at) {
            SCOPED_TRACE(std::to_string(at) + (fault == Fault::killBefore ? " before" : " after"));
            // The folder is made anew before cycle() builds the job, because the job records the
            // identity of its folder and one built earlier would describe the removed folder.
            std::filesystem::remove_all(items);
            makeFolder(items);
            const Job job = cycle();
            const auto rename = injectedRename(at, fault);
            // The kill hits a child process, so the test survives it and still holds the job. The
            // next run works from the same plan and id, with what the child left on disk.
            EXPECT_TRUE(killedInChild([&] { apply(job, rename); }));
            const Job done = apply(job);
            EXPECT_EQ(done.state, JobState::completed);
            EXPECT_EQ(done.results.size(), 3u);
            expectCycled();
        }
}

// The kill comes from the event handler, at the moment completion is reported. The names are
// checked before the rerun to show that the renames were done by then, and again after it to show
// that it did not cycle them a second time.
TEST_F(BatchRenameApply, AKillAfterTheCompletedJournalReportsCompletionAgain) {
    const Job job = cycle();
    EXPECT_TRUE(killedInChild([&] {
        BatchRename::apply(job, root, [](const WorkerEvent& event) {
            if (event.kind == EventKind::completed)
                killHere();
        });
    }));
    expectCycled();
    EXPECT_EQ(apply(job).results.size(), 3u);
    expectCycled();
}

// Unlike a kill, the injected failure lets the run unwind and report its error in process. The
// rename it hits has not happened, so the next run has to take up the plan from that very step.
TEST_F(BatchRenameApply, AFailedRenameStopsAndTheNextRunCompletes) {
    for (int at = 1; at <= 6; ++at) {
        SCOPED_TRACE(at);
        std::filesystem::remove_all(items);
        makeFolder(items);
        const Job job = cycle();
        EXPECT_NE(failure(job, injectedRename(at, Fault::failBefore)), "no failure");
        EXPECT_EQ(apply(job).state, JobState::completed);
        expectCycled();
    }
}

TEST_F(BatchRenameApply, AnOccupiedNewNameStopsItsEntryUntilItIsCleared) {
    const Job job = cycle();
    // Killed right after the staging phase: every item has its temporary name.
    EXPECT_TRUE(killedInChild([&] { apply(job, injectedRename(4, Fault::killBefore)); }));
    // The name b is free at this point because its item is staged. The unrelated file takes it
    // just before the first publication, a to b, which is rename number 4.
    writeFile(items + "/b", "unrelated");
    EXPECT_EQ(failure(job), "An item with that name already exists");
    EXPECT_EQ(readFile(items + "/b"), "unrelated");
    // Clearing the name is enough: the same job then goes on from its staged items, without a new
    // plan.
    std::filesystem::remove(items + "/b");
    apply(job);
    expectCycled();
}

TEST_F(BatchRenameApply, ChangesMadeMeanwhileStopTheRunSafely) {
    {
        // Without recorded folders in the job, the journal's own record finds the change.
        Job job = cycle();
        // With the folder identities still in the job, the change could be found from them.
        // Removing them leaves the comparison to the journal written by the killed run.
        job.parentIdentities.reset();
        EXPECT_TRUE(killedInChild([&] { apply(job, injectedRename(2, Fault::killBefore)); }));
        // The folder replaced by another at the same path.
        std::filesystem::rename(items, folder / "moved");
        // The original folder still exists under its other name, so the new one at the same path
        // is sure to have a different identity.
        makeFolder(items);
        EXPECT_EQ(failure(job), "The folder changed during renaming. Recovery stopped safely.");
        std::filesystem::remove_all(items);
        // Putting the original folder back restores the recorded identity, and the stopped job can
        // then finish.
        std::filesystem::rename(folder / "moved", items);
        apply(job);
        expectCycled();
    }
    {
        std::filesystem::remove_all(items);
        makeFolder(items);
        const Job job = cycle();
        // Stopping before rename 2 leaves the first item staged while the second still has its own
        // name, b.
        EXPECT_TRUE(killedInChild([&] { apply(job, injectedRename(2, Fault::killBefore)); }));
        // The second item, not yet staged, replaced by another file of its name.
        replaceItem(items + "/b", false);
        EXPECT_EQ(failure(job),
                  "A selected or staged item was replaced. It has been left untouched.");
        EXPECT_EQ(readFile(items + "/b"), "replacement");
    }
}

// Each plan here has one defect, and the message tells which check refused it. The final case also
// looks for a journal, since a refused plan must leave none that a later run would take up.
TEST_F(BatchRenameApply, ANewPlanIsCheckedBeforeAnythingIsWritten) {
    writeFile(items + "/a.txt", "A");
    writeFile(items + "/b.txt", "B");
    writeFile(items + "/c.txt", "C");
    const auto entry = plannedEntry(items + "/a.txt", items + "/c.txt");
    // The file c.txt exists and is not itself renamed by this plan, so its name will not become
    // free, unlike the taken names of a swap or a cycle.
    EXPECT_EQ(failure(batchJob({entry})), "A destination is occupied. Preview the names again.");

    auto issue = plannedEntry(items + "/a.txt", items + "/d.txt");
    issue.issue = "Another selected item has this name";
    EXPECT_EQ(failure(batchJob({issue})), "The rename plan is invalid");
    auto elsewhere = plannedEntry(items + "/a.txt", folder / "d.txt");
    EXPECT_EQ(failure(batchJob({elsewhere})), "The rename plan is invalid");
    Job unchanged = batchJob({plannedEntry(items + "/a.txt", items + "/a.txt")});
    EXPECT_EQ(failure(unchanged), "The rename plan is invalid");
    // With the item entered as the selection along with its identities, the same unchanged entry
    // is refused by another check, the one that compares the preview with the selected items.
    unchanged.sources = {items + "/a.txt"};
    (*unchanged.sourceIdentities)[items + "/a.txt"] = entryIdentity(items + "/a.txt");
    (*unchanged.parentIdentities)[items] = folderIdentity(items);
    EXPECT_EQ(failure(unchanged),
              "The rename preview does not match the selected items. Select them again.");

    const Job stale = batchJob({plannedEntry(items + "/a.txt", items + "/d.txt")});
    // The job was built first, so it holds the identity of the file that is replaced here.
    replaceItem(items + "/a.txt", false);
    EXPECT_THAT(failure(stale), ::testing::StartsWith("The selected item was replaced"));
    EXPECT_FALSE(present(root + "/" + stale.id.text() + "/rename.json"));
    EXPECT_TRUE(present(items + "/a.txt"));
}

TEST_F(BatchRenameApply, ACorruptJournalStopsEveryRun) {
    const Job job = cycle();
    makeFolder(root + "/" + job.id.text());
    // The JSON breaks off after the first key. The run must fail instead of treating the job as
    // new, and a still holding "A" shows that the cycle was not begun.
    writeFile(root + "/" + job.id.text() + "/rename.json", "{\"phase\":");
    EXPECT_NE(failure(job), "no failure");
    EXPECT_EQ(readFile(items + "/a"), "A");
}

TEST_F(BatchRenameApply, JournalsWithoutStepsRenameThroughTemporaryNames) {
    const Job job = cycle();
    // The journal an earlier version would have left: no steps, nothing staged.
    const std::string parent = platform::identityString(statusOf(items));
    const std::string entries = json::encode(*job.renameEntries, false);
    makeFolder(root + "/" + job.id.text());
    // The planted journal holds the phase, the entries and the folder's identity. It claims no
    // staged item, so the run has to do both phases itself.
    writeFile(root + "/" + job.id.text() + "/rename.json",
              "{\"phase\":\"staging\",\"entries\":" + entries + ",\"parentIdentities\":{\"" +
                  items + "\":\"" + parent + "\"}}");
    const Job done = apply(job);
    expectCycled();
    ASSERT_EQ(done.results.size(), 3u);
    EXPECT_EQ(done.results[0].destinationSignature, (*job.renameEntries)[0].identity);
    EXPECT_THAT(journal(job), ::testing::HasSubstr("\"phase\":\"completed\""));
    // The run finishes such a journal in its own form and does not add steps to it.
    EXPECT_THAT(journal(job), ::testing::Not(::testing::HasSubstr("steps")));

    // Published already: a further run only rebuilds the results.
    EXPECT_EQ(apply(job).results, done.results);

    // An item lost from its temporary name stops the publication at that entry.
    std::filesystem::remove(items + "/a");
    writeFile(root + "/" + job.id.text() + "/rename.json",
              "{\"phase\":\"publishing\",\"entries\":" + entries + ",\"parentIdentities\":{\"" +
                  items + "\":\"" + parent + "\"}}");
    EXPECT_EQ(failure(job), "A renamed item changed or disappeared. Recovery stopped safely.");
}

// Saves and reads a record, then tries one that is too large and three paths that hold no regular
// file.
TEST_F(BatchRenameApply, StepRecordsAreRefusedWhenInvalid) {
    const std::string record = folder / "record.json";
    BatchRenameTransfer::Baseline baseline{"1:2", std::nullopt};
    BatchRenameTransfer::save(baseline, record);
    // The empty optional is left out of the JSON altogether, not written as null.
    EXPECT_EQ(readFile(record), "{\"identity\":\"1:2\"}");
    EXPECT_EQ(BatchRenameTransfer::read<BatchRenameTransfer::Baseline>(record).identity, "1:2");
    BatchRenameTransfer::Receipt large;
    // The warning alone has 1,048,576 characters, so with its quotes and the keys around it the
    // encoded record is longer than 1 MiB.
    large.warnings = {std::string(1'048'576, 'w')};
    try {
        BatchRenameTransfer::save(large, record);
        ADD_FAILURE();
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), "The rename step record is too large");
    }
    makeFolder(folder / "folder.json");
    ::symlink(record.c_str(), (folder / "link.json").c_str());
    // The link leads to the record saved above, so it is refused for being a link and not for
    // lacking a target. A folder and a missing path give the same message.
    for (const auto* name : {"folder.json", "link.json", "missing.json"})
        try {
            BatchRenameTransfer::read<BatchRenameTransfer::Baseline>(folder / name);
            ADD_FAILURE() << name;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.message(), "The rename step record is invalid or too large");
        }
}

} // namespace
} // namespace ferrowin
