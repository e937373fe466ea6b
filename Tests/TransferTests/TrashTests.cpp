// Moving items to the Trash and putting them back through the engine: the home Trash and a
// volume's own Trash on a tmpfs, the records other Trash implementations read, the plan and the
// journal that keep a rerun after a SIGKILL at each step from moving anything twice.

#include "TrashFixture.hpp"

#include "Deletion/TrashRestore.hpp"
#include "Platform/Trash/Trash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// Tests run real engine jobs against the fixture's private home Trash and checkpoint folder.
// trashed() moves paths and returns the finished job, whose results pair each original path with
// its place in the Trash. putBack() turns those pairs into a restore job, so a round trip hands
// the result of one to the other.
class Trash : public TrashFixture {
protected:
    // Binds the job to what is on disk at the call, so the items must be written first. The error
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // After a failed run the caller gets a default Job, so check the size of results before
    // indexing it.
    Job trashed(const std::vector<std::string>& paths) {
        const EngineRun result = run(bound(Job::make(OperationKind::trash, paths, "")));
        EXPECT_EQ(result.error, std::nullopt);
        return result.job.value_or(Job());
    }
    // A pair's destination is the item's path in the Trash, which is what the plan is asked for.
    // The given job is the whole history the plan sees. Planning happens before the engine starts,
    // so a refusal by the plan is thrown out of this helper, while a refusal by the engine lands
    // in the returned error.
    EngineRun putBack(const Job& trashJob) {
        std::vector<std::string> paths;
        for (const auto& pair : trashJob.results)
            paths.push_back(pair.destination);
        return run(TrashRestore::plan(paths, {trashJob}));
    }
};

TEST_F(Trash, AFileAndAFolderGoToTheHomeTrashWithTheirRecordsAndComeBack) {
    writeFile(source + "/notes 1.txt", "n");
    makeFolder(source + "/photos/inner");
    writeFile(source + "/photos/inner/a.jpg", "a");
    const Job job = trashed({source + "/notes 1.txt", source + "/photos"});
    ASSERT_EQ(job.results.size(), 2u);
    // Counts the selected items and not what lies below them: photos holds a folder and a file,
    // yet the total is 2.
    EXPECT_EQ(job.items, 2);
    EXPECT_EQ(job.results[0].destination, trashFiles + "/notes 1.txt");
    EXPECT_EQ(job.results[1].destination, trashFiles + "/photos");
    EXPECT_THAT(namesIn(source), IsEmpty());
    EXPECT_EQ(readFile(trashFiles + "/photos/inner/a.jpg"), "a");

    // The match must cover the whole record, so an extra line or a missing final newline fails it.
    // In the home Trash the path is absolute, and the space in the name is written as %20.
    const std::string info = readFile(data + "/Trash/info/notes 1.txt.trashinfo");
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + source +
                                                  "/notes%201.txt\nDeletionDate=\\d{4}-\\d\\d-"
                                                  "\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    // The text looked for has no closing quote, so it matches the start of the stored identity,
    // the device number, and leaves the rest open. It has to be checked before the put-back, while
    // photos is still in the Trash for statusOf to read.
    EXPECT_THAT(
        readFile(root + "/" + job.id.text() + "/trash.json"),
        HasSubstr("\"identity\":\"" + std::to_string(statusOf(trashFiles + "/photos").st_dev)));

    const EngineRun back = putBack(job);
    ASSERT_EQ(back.error, std::nullopt);
    EXPECT_EQ(readFile(source + "/notes 1.txt"), "n");
    EXPECT_EQ(readFile(source + "/photos/inner/a.jpg"), "a");
    // Both folders must be empty: an item that went home but left its .trashinfo behind would
    // still be listed by Trash readers.
    EXPECT_THAT(namesIn(trashFiles), IsEmpty());
    EXPECT_THAT(namesIn(data + "/Trash/info"), IsEmpty());
}

TEST_F(Trash, ATakenTrashNameGetsTheNextNumber) {
    writeFile(source + "/a.txt", "first");
    const Job first = trashed({source + "/a.txt"});
    // The first a.txt has left the folder, so the same path can be written again and only the name
    // in the Trash collides.
    writeFile(source + "/a.txt", "second");
    const Job second = trashed({source + "/a.txt"});
    ASSERT_EQ(second.results.size(), 1u);
    // The number goes before the extension and starts at 2, so the second a.txt becomes a.2.txt.
    EXPECT_EQ(second.results[0].destination, trashFiles + "/a.2.txt");
    EXPECT_EQ(readFile(trashFiles + "/a.txt"), "first");
    // The record's file name follows the name in the Trash, while its Path keeps the original
    // a.txt, so the number does not come back with the item.
    EXPECT_THAT(readFile(data + "/Trash/info/a.2.txt.trashinfo"),
                HasSubstr("Path=" + source + "/a.txt"));
}

TEST_F(Trash, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
    if (!canMount())
        GTEST_SKIP() << "mounting a second volume needs root";
    // `trash` is the folder expected to be used, relative to the top of the volume. For user 1000
    // it is .Trash-1000 without a shared folder and .Trash/1000 with one.
    struct Case {
        bool sharedTrash;
        std::string trash;
    };
    const std::string uid = std::to_string(::getuid());
    for (const Case& c : {Case{false, ".Trash-" + uid}, Case{true, ".Trash/" + uid}}) {
        // Each round mounts a new volume, so the private folder made in the first round cannot be
        // found in the second.
        TemporaryFolder place;
        TmpfsMount volume(place.path());
        ASSERT_TRUE(volume.mounted());
        // The shared folder needs the sticky bit as well as write access for all. The mode is set
        // by chmod because that is not cut down by the umask.
        if (c.sharedTrash) {
            makeFolder(volume.path() + "/.Trash");
            ::chmod((volume.path() + "/.Trash").c_str(), 01777);
        }
        makeFolder(volume.path() + "/docs/tree");
        writeFile(volume.path() + "/docs/tree/x.txt", "x");
        const Job job = trashed({volume.path() + "/docs/tree"});
        ASSERT_EQ(job.results.size(), 1u);
        const std::string files = volume.path() + "/" + c.trash + "/files";
        EXPECT_EQ(job.results[0].destination, files + "/tree");
        // The mask keeps the permission, sticky and set-id bits and drops the file type. The
        // user's folder must be open to its owner alone, even inside a shared folder of mode
        // 01777.
        EXPECT_EQ(statusOf(volume.path() + "/" + c.trash).st_mode & 07777, 0700u);
        // On a volume the path is relative to the volume's top, so it holds wherever the volume is
        // mounted next. The newlines on both sides make this a check of the whole line.
        EXPECT_THAT(readFile(volume.path() + "/" + c.trash + "/info/tree.trashinfo"),
                    HasSubstr("\nPath=docs/tree\n"));
        EXPECT_FALSE(present(data + "/Trash/files/tree"));
        EXPECT_THAT(platform::volumeTrashFiles({volume.path()}), ElementsAre(files));

        const EngineRun back = putBack(job);
        ASSERT_EQ(back.error, std::nullopt);
        EXPECT_EQ(readFile(volume.path() + "/docs/tree/x.txt"), "x");
        EXPECT_THAT(namesIn(files), IsEmpty());
        EXPECT_THAT(namesIn(volume.path() + "/" + c.trash + "/info"), IsEmpty());
    }
}

// One put-back of items from two Trashes, the home Trash and a volume's: each Trash loses the
// records of its own items put back, and the record of an item trashed earlier stays.
TEST_F(Trash, ItemsOfTwoTrashesComeBackTogetherAndOnlyTheirRecordsGo) {
    if (!canMount())
        GTEST_SKIP() << "mounting a second volume needs root";
    TemporaryFolder place;
    TmpfsMount volume(place.path());
    ASSERT_TRUE(volume.mounted());
    writeFile(source + "/kept.txt", "k");
    // Trashed by a job of its own, which the put-back below is not given, so its file and record
    // must survive.
    trashed({source + "/kept.txt"});
    writeFile(source + "/a.txt", "a");
    writeFile(volume.path() + "/b.txt", "b");
    // One job with sources on two file systems: a.txt belongs in the home Trash and b.txt in the
    // volume's.
    const Job job = trashed({source + "/a.txt", volume.path() + "/b.txt"});
    ASSERT_EQ(job.results.size(), 2u);

    const EngineRun back = putBack(job);
    ASSERT_EQ(back.error, std::nullopt);
    EXPECT_EQ(readFile(source + "/a.txt"), "a");
    EXPECT_EQ(readFile(volume.path() + "/b.txt"), "b");
    // An exact list: a.txt's record must be gone, and clearing the whole info folder would fail
    // here too.
    EXPECT_THAT(namesIn(data + "/Trash/info"), ElementsAre("kept.txt.trashinfo"));
    EXPECT_THAT(namesIn(trashFiles), ElementsAre("kept.txt"));
    const std::string volumeTrash = volume.path() + "/.Trash-" + std::to_string(::getuid());
    EXPECT_THAT(namesIn(volumeTrash + "/info"), IsEmpty());
    EXPECT_THAT(namesIn(volumeTrash + "/files"), IsEmpty());
}

TEST_F(Trash, ASharedTrashFolderThatIsALinkIsNotUsed) {
    if (!canMount())
        GTEST_SKIP() << "mounting a second volume needs root";
    TemporaryFolder place;
    TmpfsMount volume(place.path());
    ASSERT_TRUE(volume.mounted());
    // The link's target gets the mode a shared Trash needs, so being a link is what rules .Trash
    // out, not its permissions.
    makeFolder(volume.path() + "/elsewhere");
    ::chmod((volume.path() + "/elsewhere").c_str(), 01777);
    ::symlink("elsewhere", (volume.path() + "/.Trash").c_str());
    writeFile(volume.path() + "/a.txt");
    const Job job = trashed({volume.path() + "/a.txt"});
    ASSERT_EQ(job.results.size(), 1u);
    EXPECT_EQ(job.results[0].destination,
              volume.path() + "/.Trash-" + std::to_string(::getuid()) + "/files/a.txt");
    // The private folder was used, and nothing was created through the link either.
    EXPECT_THAT(namesIn(volume.path() + "/elsewhere"), IsEmpty());
}

// More items than one batch moves between two flushes: every one in order, and back.
TEST_F(Trash, ManyLooseItemsGoInBatchesAndComeBackInTheirOrder) {
    std::vector<std::string> paths;
    for (int n = 0; n < 300; ++n) {
        // Adding 1000 keeps the numbers at four digits, from "file 1000" to "file 1299", so order
        // by name and order by number agree. Each file holds its own n, which shows up any swap of
        // contents.
        paths.push_back(source + "/file " + std::to_string(1000 + n));
        writeFile(paths.back(), std::to_string(n));
    }
    const Job job = trashed(paths);
    ASSERT_EQ(job.results.size(), paths.size());
    EXPECT_EQ(job.items, 300);
    for (std::size_t n = 0; n < paths.size(); ++n)
        EXPECT_EQ(job.results[n].destination, trashFiles + "/file " + std::to_string(1000 + n));
    EXPECT_THAT(namesIn(source), IsEmpty());
    EXPECT_EQ(namesIn(data + "/Trash/info").size(), 300u);
    // Looks for journals of single moves left after the job. The plan itself, trash.json, has no
    // dot before "trash" and so does not match the suffix.
    for (const auto& name : namesIn(root + "/" + job.id.text()))
        EXPECT_FALSE(name.ends_with(".trash.json")) << name;

    const EngineRun back = putBack(job);
    ASSERT_EQ(back.error, std::nullopt);
    // With no error the run has set its job, so it can be dereferenced. The size is asserted first
    // because the loop indexes results up to paths.size().
    ASSERT_EQ(back.job->results.size(), paths.size());
    for (std::size_t n = 0; n < paths.size(); ++n) {
        EXPECT_EQ(back.job->results[n].destination, paths[n]);
        EXPECT_EQ(readFile(paths[n]), std::to_string(n));
    }
    EXPECT_THAT(namesIn(trashFiles), IsEmpty());
    EXPECT_THAT(namesIn(data + "/Trash/info"), IsEmpty());
}

TEST_F(Trash, SelectionsThatCannotBeTrashedAreRefusedBeforeAnythingMoves) {
    writeFile(source + "/a.txt");
    struct Case {
        std::vector<std::string> sources;
        std::string error;
    };
    const Case cases[] = {
        {{}, "Select unique items to move to Trash"},
        // A path given twice is refused by the job's own checks first.
        {{source + "/a.txt", source + "/a.txt"}, "Select each item only once for this operation"},
        {{source + "/missing.txt"}, "A selected item or its parent folder is unavailable"},
    };
    for (const auto& c : cases) {
        // The jobs are not bound, so these refusals do not depend on a mismatch with recorded
        // identities. A run without an error leaves the optional empty, which is unequal to any of
        // the texts.
        const EngineRun result = run(Job::make(OperationKind::trash, c.sources, ""));
        EXPECT_EQ(result.error, c.error);
    }
    EXPECT_TRUE(present(source + "/a.txt"));
    // Not even the Trash's files folder may have been created by a refused job.
    EXPECT_FALSE(present(trashFiles));
}

TEST_F(Trash, AnItemReplacedAfterPlanningIsLeftInPlace) {
    writeFile(source + "/a.txt", "a");
    writeFile(source + "/b.txt", "b");
    const Job job = Job::make(OperationKind::trash, {source + "/a.txt", source + "/b.txt"}, "");
    // The child dies once the plan is stored, and the same Job object is run again below, so its
    // id leads the second run to that checkpoint.
    ASSERT_TRUE(killedAt(job, "trash-planned"));
    // Writing b.txt in place would keep its inode. Creating b.new beside it and renaming it over
    // gives the path a different identity.
    writeFile(source + "/b.new", "new b"); // a new inode, while the old one still lives
    ::rename((source + "/b.new").c_str(), (source + "/b.txt").c_str());
    const EngineRun result = run(job);
    EXPECT_EQ(result.error,
              "A remaining selected item or its parent was replaced. It has been left untouched.");
    // a.txt is unchanged and comes first in the selection, yet it stays too: the remaining items
    // are checked before the first of them moves.
    EXPECT_EQ(readFile(source + "/a.txt"), "a");
    EXPECT_EQ(readFile(source + "/b.txt"), "new b");
}

TEST_F(Trash, AKillAtEachStepThenANewRunLeavesEveryItemOnceInTheTrash) {
    // Planned; the Trash name recorded; its .trashinfo written (the kill on the move's rename);
    // moved but not committed; committed. Bound as a window binds it, and not bound.
    for (const bool bind : {true, false})
        for (const std::string step : {"trash-planned", "trash-reserved", "trash-recorded",
                                       "trash-moved", "trash-committed"}) {
            // Every round needs its own items, Trash and checkpoints, or names left by the round
            // before would turn a.txt into a.2.txt. Assigning the fixture's `root` redirects both
            // killedAt and run.
            TemporaryFolder scratch;
            ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
            root = scratch / "checkpoints";
            makeFolder(scratch / "items");
            writeFile(scratch / "items/a.txt", "a");
            makeFolder(scratch / "items/b");
            Job job =
                Job::make(OperationKind::trash, {scratch / "items/a.txt", scratch / "items/b"}, "");
            if (bind)
                job = bound(job);
            // Also proves that the step was reached: a step name the engine no longer reports
            // would otherwise let the test pass without a kill.
            ASSERT_TRUE(killedAt(job, step)) << step;
            const EngineRun again = run(job);
            ASSERT_EQ(again.error, std::nullopt) << step;
            // The exact list catches a lost item as well as one moved or reserved twice, which
            // would add a name such as a.2.txt.
            EXPECT_THAT(namesIn(scratch / "data/Trash/files"), ElementsAre("a.txt", "b")) << step;
            EXPECT_THAT(namesIn(scratch / "data/Trash/info"),
                        ElementsAre("a.txt.trashinfo", "b.trashinfo"))
                << step;
            EXPECT_EQ(readFile(scratch / "data/Trash/files/a.txt"), "a") << step;
            EXPECT_THAT(namesIn(scratch / "items"), IsEmpty()) << step;
            // The result must cover both items, including one that the killed run had already
            // moved, since a later put-back finds the original places through these pairs.
            ASSERT_EQ(again.job->results.size(), 2u) << step;
            EXPECT_EQ(again.job->results[0].destination, scratch / "data/Trash/files/a.txt");
            EXPECT_TRUE(again.job->results[0].destinationSignature) << step;
            // Nothing of the moves is left to recover.
            for (const auto& name : namesIn(root + "/" + job.id.text()))
                EXPECT_FALSE(name.ends_with(".trash.json")) << step << " " << name;
        }
}

TEST_F(Trash, ARecordedTrashNameTakenByAnotherProgramMeanwhileGivesWayToTheNextFreeOne) {
    writeFile(source + "/a.txt", "a");
    const Job job = bound(Job::make(OperationKind::trash, {source + "/a.txt"}, ""));
    // At this step the .trashinfo exists and the item has not been renamed yet, so a.txt is still
    // in its folder and just the name is claimed.
    ASSERT_TRUE(killedAt(job, "trash-recorded"));
    // Another program's record under the same name: never taken over.
    const std::string info = data + "/Trash/info/a.txt.trashinfo";
    ::unlink(info.c_str());
    // The old record is unlinked first, so this is a new file under the same name and not an edit
    // of the one the killed run wrote.
    writeFile(info, "[Trash Info]\nPath=/elsewhere/a.txt\nDeletionDate=2020-01-01T00:00:00\n");
    const EngineRun again = run(job);
    ASSERT_EQ(again.error, std::nullopt);
    EXPECT_THAT(namesIn(trashFiles), ElementsAre("a.2.txt"));
    // The other program's record must still hold its own path, so the rerun neither overwrote nor
    // removed it.
    EXPECT_THAT(readFile(info), HasSubstr("/elsewhere/a.txt"));
    EXPECT_THAT(readFile(data + "/Trash/info/a.2.txt.trashinfo"),
                HasSubstr("Path=" + source + "/a.txt"));
}

TEST_F(Trash, PuttingBackAfterAKillAtEachPublicationStepEndsWithTheItemOnceAtHome) {
    for (const std::string step : {"recorded", "committed"}) {
        writeFile(source + "/a.txt", "a");
        const Job job = trashed({source + "/a.txt"});
        std::vector<std::string> paths{job.results.at(0).destination};
        // Planned once and used for both the killed run and the rerun. A second plan would be
        // another job and would not resume the first one's checkpoint.
        const Job restore = TrashRestore::plan(paths, {job});
        ASSERT_TRUE(killedAt(restore, step)) << step;
        const EngineRun again = run(restore);
        EXPECT_EQ(again.error, std::nullopt) << step;
        EXPECT_EQ(readFile(source + "/a.txt"), "a") << step;
        EXPECT_THAT(namesIn(trashFiles), IsEmpty()) << step;
        EXPECT_THAT(namesIn(data + "/Trash/info"), IsEmpty()) << step;
        ::unlink((source + "/a.txt").c_str());
    }
}

TEST_F(Trash, PuttingBackRefusesAnOccupiedPlaceAndAChangedItem) {
    writeFile(source + "/a.txt", "a");
    writeFile(source + "/b.txt", "b");
    const Job job = trashed({source + "/a.txt", source + "/b.txt"});
    // Takes the original place of a.txt after it was trashed. The plan still succeeds, and the
    // engine run is what refuses.
    writeFile(source + "/a.txt", "new a");
    const EngineRun occupied = run(TrashRestore::plan({trashFiles + "/a.txt"}, {job}));
    EXPECT_EQ(occupied.error, "Cannot undo: original location is occupied");
    // Changes b.txt inside the Trash, from one byte to six, after the job recorded its signature.
    // Its original place is free, so the change alone causes the refusal.
    writeFile(trashFiles + "/b.txt", "edited");
    const EngineRun changed = run(TrashRestore::plan({trashFiles + "/b.txt"}, {job}));
    EXPECT_EQ(changed.error, "Cannot undo: b.txt has changed since the operation");
    EXPECT_EQ(readFile(source + "/a.txt"), "new a");
    // The refused item stays in the Trash with its own content, and the new file at home is not
    // overwritten.
    EXPECT_EQ(readFile(trashFiles + "/a.txt"), "a");
}

// The pair records the folder the item left; a folder put in its place since, here a link to
// another folder, is not where the item goes back to.
TEST_F(Trash, PuttingBackRefusesAFolderReplacedByALinkAndMovesNothing) {
    makeFolder(source + "/X");
    makeFolder(source + "/Y");
    writeFile(source + "/X/a.txt", "a");
    const Job job = trashed({source + "/X/a.txt"});
    ASSERT_EQ(::rename((source + "/X").c_str(), (source + "/X.old").c_str()), 0);
    // The path X/a.txt now resolves to Y/a.txt, which does not exist. A check for an occupied
    // place would find nothing wrong, so the refusal has to come from the folder itself having
    // changed.
    ASSERT_EQ(::symlink("Y", (source + "/X").c_str()), 0);
    const EngineRun back = putBack(job);
    ASSERT_TRUE(back.error);
    EXPECT_THAT(*back.error, HasSubstr("changed"));
    EXPECT_THAT(namesIn(source + "/Y"), IsEmpty());
    EXPECT_EQ(readFile(trashFiles + "/a.txt"), "a");
}

// Works on jobs built in memory with made-up paths: planning needs the recorded jobs and not the
// files, so no fixture is used.
TEST(TrashRestorePlan, UsesTheLatestQualifyingTrashJobAndRefusesWhatItDidNotRecord) {
    // Fills in both the signature and the identity, which a pair needs here to count as recorded.
    // The values are placeholders.
    const auto pair = [](std::string from, std::string to) {
        FilePair p(std::move(from), std::move(to));
        p.destinationSignature = "s";
        p.destinationIdentity = "1:2";
        return p;
    };
    Job older = Job::make(OperationKind::trash, {"/a/x"}, "");
    older.state = JobState::completed;
    older.results = {pair("/a/x", "/t/x")};
    // A cancelled job still counts, because the pairs it recorded were moved before it stopped. It
    // shares /t/x with the older job, so the plan has to choose between /a/x and /b/x.
    Job cancelled = Job::make(OperationKind::trash, {"/b/x"}, "");
    cancelled.state = JobState::cancelled;
    cancelled.results = {pair("/b/x", "/t/x"), pair("/b/y", "/t/y")};
    // The pair is complete, so the failed state alone keeps /t/z from being put back.
    Job failed = Job::make(OperationKind::trash, {"/c/z"}, "");
    failed.state = JobState::failed;
    failed.results = {pair("/c/z", "/t/z")};
    // The opposite case: the job completed, but its pair has neither signature nor identity.
    Job unsigned_ = Job::make(OperationKind::trash, {"/d/w"}, "");
    unsigned_.state = JobState::completed;
    unsigned_.results = {FilePair("/d/w", "/t/w")};

    const Job plan = TrashRestore::plan({"/t/y", "/t/x"}, {older, cancelled, failed, unsigned_});
    EXPECT_EQ(plan.kind, OperationKind::restore);
    EXPECT_EQ(plan.state, JobState::queued);
    EXPECT_EQ(plan.destination, "");
    // The plan keeps the order of the request, y before x, and its results follow the same order.
    // /t/x goes back to /b/x, from the later of the two jobs.
    EXPECT_THAT(plan.sources, ElementsAre("/t/y", "/t/x"));
    ASSERT_EQ(plan.results.size(), 2u);
    EXPECT_EQ(plan.results[0].source, "/b/y");
    EXPECT_EQ(plan.results[1].source, "/b/x");

    // Returns an empty string when the plan does not throw, so a missing refusal fails the
    // comparison. Exceptions of other types are not caught and fail the test.
    const auto refusal = [&](const std::vector<std::string>& paths) {
        try {
            TrashRestore::plan(paths, {older, cancelled, failed, unsigned_});
        } catch (const ServiceError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal({}), "Select each Trash item once to put it back");
    EXPECT_EQ(refusal({"/t/x", "/t/x"}), "Select each Trash item once to put it back");
    // /t/x alone could be planned, but one item that cannot be put back refuses the whole request,
    // and the message names that item.
    EXPECT_EQ(refusal({"/t/x", "/t/z"}), "Cannot put back \u201Cz\u201D: its original location "
                                         "was not recorded by Ferrowin. No items were restored.");
    EXPECT_EQ(refusal({"/t/w"}), "Cannot put back \u201Cw\u201D: its original location was not "
                                 "recorded by Ferrowin. No items were restored.");
}

} // namespace
} // namespace ferrowin
