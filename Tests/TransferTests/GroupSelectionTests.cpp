// Grouping a selection of files and folders into a new folder in process: the results, a real
// SIGKILL after each recorded move, at every rename (the item moves and the publication) and
// after the completed journal, each followed by a new run that completes; the stops when what
// the journal recorded changed meanwhile; and the journal's form.

#include "RenameFixture.hpp"
#include "Transfer/GroupSelection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using namespace testing;
using Fault = InjectedRename::Fault;

// Fixture for grouping runs. Selection() builds the items and the job, apply() runs it in process,
// and expectGrouped() checks the finished result. The checkpoint folder in root outlives a run, so
// applying the same job again finds the journal that the earlier run left under the job's id.
class Grouping : public RenameItems {
protected:
    // The job is bound to what is on disk, so the items are written before it is made. The
    // selection mixes a file, a folder with contents and a link, while left.txt stays unselected
    // to show that nothing else moves.
    Job selection() {
        writeFile(items + "/a.txt", "A");
        makeFolder(items + "/tree/inner");
        writeFile(items + "/tree/inner/b.txt", "B");
        ::symlink("a.txt", (items + "/link").c_str());
        writeFile(items + "/left.txt", "stays");
        return boundJob(OperationKind::group, {items + "/a.txt", items + "/tree", items + "/link"},
                        items, "New Folder");
    }
    Job apply(const Job& job, const std::function<void()>& afterMove = {},
              const std::function<void()>& afterPublish = {},
              std::shared_ptr<TransferFileSystem> fileSystem = {}) {
        NativeTransfer::Options options;
        options.fileSystem = std::move(fileSystem);
        // The hooks run inside the grouping itself, between its steps, so a hook that calls
        // killHere ends the process with the work exactly that far.
        options.observer = [&](std::string_view step) {
            if (step == "group-moved" && afterMove)
                afterMove();
            if (step == "group-published" && afterPublish)
                afterPublish();
        };
        return GroupSelection::apply(job, root, keptEvents(), options);
    }
    // Runs without hooks or injected renames. A run that succeeds gives "no failure", so a missing
    // error also breaks the comparison.
    std::string failure(const Job& job) {
        return failureOf([&] { apply(job); });
    }
    void expectGrouped(const Job& done) {
        const std::string grouped = items + "/New Folder";
        // Whole listings are compared, so a selected item still in the old place fails here as
        // much as a missing folder does.
        EXPECT_EQ(namesIn(items), (std::vector<std::string>{"New Folder", "left.txt"}));
        EXPECT_EQ(namesIn(grouped), (std::vector<std::string>{"a.txt", "link", "tree"}));
        EXPECT_EQ(readFile(grouped + "/tree/inner/b.txt"), "B");
        EXPECT_EQ(std::filesystem::read_symlink(grouped + "/link"), "a.txt");
        EXPECT_EQ(done.state, JobState::completed);
        EXPECT_EQ(done.items, 3);
        EXPECT_EQ(done.groupedFolder, grouped);
        EXPECT_EQ(done.groupedFolderIdentity, shortIdentityOf(grouped));
        // The size is asserted before the indexing below; a failure leaves only this helper, and
        // the calling test goes on.
        ASSERT_EQ(done.results.size(), 3u);
        EXPECT_EQ(done.results[0].source, items + "/a.txt");
        EXPECT_EQ(done.results[0].destination, grouped + "/a.txt");
        // Results follow the order of the selection, not of the names: the link is third here,
        // though it is second in the listing above.
        EXPECT_EQ(done.results[2].destination, grouped + "/link");
        for (const auto& pair : done.results) {
            EXPECT_EQ(pair.sourceParentIdentity, folderIdentity(items));
            EXPECT_EQ(pair.destinationParentIdentity, folderIdentity(grouped));
            EXPECT_TRUE(pair.destinationSignature);
        }
    }
    std::string journalText(const Job& job) {
        return readFile(root + "/" + job.id.text() + "/group.json");
    }
};

TEST_F(Grouping, MovesTheSelectionIntoTheNewFolder) {
    const Job job = selection();
    const Job done = apply(job);
    expectGrouped(done);
    EXPECT_EQ(events.front().kind, EventKind::progress);
    EXPECT_EQ(events.back().kind, EventKind::completed);
    const std::string journal = journalText(job);
    EXPECT_THAT(journal, ::testing::HasSubstr("\"phase\":\"completed\""));
    // Optional fields without a value are left out of the journal instead of being written as
    // null.
    EXPECT_THAT(journal, ::testing::Not(::testing::HasSubstr("null")));

    // A finished job run again verifies and reports the same results.
    EXPECT_EQ(apply(job).results, done.results);
    // A grouped item changed afterwards stops that verification.
    writeFile(items + "/New Folder/a.txt", "changed");
    // The completed journal makes this run a check of the grouped items, so an edit after grouping
    // is reported and nothing is moved again.
    EXPECT_EQ(failure(job), "A grouped item changed. It has been left untouched.");
}

// Twelve kill points: three after a recorded move, eight around the four renames and one after the
// completed journal. Each kill is followed by an ordinary run of the same job, which must give the
// same result as an undisturbed one.
TEST_F(Grouping, AKillAtEveryPhaseIsFinishedByTheNextRun) {
    struct KillPoint {
        std::string title;
        std::function<void(const Job&)> run;
    };
    std::vector<KillPoint> points;
    for (int after = 1; after <= 3; ++after)
        points.push_back({"after move " + std::to_string(after), [this, after](const Job& job) {
                              // The counter sits behind a shared pointer because the lambda's call
                              // operator is const. It is made when the point runs, so it counts
                              // from zero in that child.
                              auto moved = std::make_shared<int>(0);
                              apply(job, [moved, after] {
                                  if (++*moved == after)
                                      killHere();
                              });
                          }});
    // Three item moves and the publication: four renames.
    for (const Fault fault : {Fault::killBefore, Fault::killAfter})
        for (int at = 1; at <= 4; ++at)
            points.push_back({"rename " + std::to_string(at) +
                                  (fault == Fault::killBefore ? " before" : " after"),
                              [this, at, fault](const Job& job) {
                                  // The injected file system is also made inside the run, so its
                                  // call count starts at zero for every point.
                                  apply(job, {}, {}, injectedRename(at, fault));
                              }});
    points.push_back(
        {"after the completed journal", [this](const Job& job) { apply(job, {}, killHere); }});

    for (const auto& point : points) {
        SCOPED_TRACE(point.title);
        // Only the items are rebuilt between points. The checkpoint root stays, with each journal
        // in a folder named by its job's id.
        std::filesystem::remove_all(items);
        makeFolder(items);
        const Job job = selection();
        // Checking that the child was really killed matters: a point that was never reached would
        // otherwise pass as a plain successful run.
        EXPECT_TRUE(killedInChild([&] { point.run(job); }));
        expectGrouped(apply(job));
    }
}

TEST_F(Grouping, AnOccupiedNameStopsPublicationUntilItIsFreed) {
    const Job job = selection();
    // Rename 4 is the publication. Killed just before it, the run has moved all three items, but
    // the final name is still free for the file written next.
    EXPECT_TRUE(killedInChild([&] { apply(job, {}, {}, injectedRename(4, Fault::killBefore)); }));
    writeFile(items + "/New Folder", "in the way");
    EXPECT_EQ(failure(job), "The new folder name is occupied. Items have been left untouched.");
    // The refused run leaves the phase at publishing, which lets a later run finish once the name
    // is free.
    EXPECT_THAT(journalText(job), ::testing::HasSubstr("\"phase\":\"publishing\""));
    std::filesystem::rename(items + "/New Folder", items + "/moved aside");
    const Job done = apply(job);
    // Only the new folder is listed, because the item moved aside would break the listing
    // expectGrouped() compares.
    EXPECT_EQ(namesIn(items + "/New Folder"), (std::vector<std::string>{"a.txt", "link", "tree"}));
    EXPECT_EQ(done.results.size(), 3u);
}

TEST_F(Grouping, ChangesMadeMeanwhileStopTheRun) {
    {
        const Job job = selection();
        // Killed after the first move: a.txt is already moved, while the folder and the link still
        // wait in place.
        EXPECT_TRUE(killedInChild([&] { apply(job, [] { killHere(); }); }));
        // A remaining item replaced by another of its name: nothing more moves.
        replaceItem(items + "/tree", true);
        EXPECT_EQ(failure(job),
                  "A remaining selected item was replaced. It has been left untouched.");
        // The link comes after the replaced folder in the selection, so its presence shows the run
        // stopped there.
        EXPECT_TRUE(present(items + "/link"));
    }
    {
        std::filesystem::remove_all(items);
        makeFolder(items);
        const Job job = selection();
        EXPECT_TRUE(killedInChild([&] { apply(job, [] { killHere(); }); }));
        writeFile(items + "/New Folder", "taken");
        // With items still to move, an occupied name gives a different message from the one at
        // publication.
        EXPECT_EQ(failure(job), "The new folder name is occupied. Rename that item, then retry.");
    }
}

TEST_F(Grouping, ANewGroupIsCheckedBeforeAnythingIsCreated) {
    Job job = selection();
    // No name, an empty one, the parent folder's name, a name with a slash, and 256 bytes, one
    // more than the 255 Linux allows in a name.
    for (const auto& name : std::vector<std::optional<std::string>>{std::nullopt, "", "..", "a/b",
                                                                    std::string(256, 'n')}) {
        Job named = job;
        named.name = name;
        EXPECT_EQ(failure(named), "Select items and enter a valid folder name");
    }
    Job existing = job;
    existing.name = "left.txt";
    EXPECT_EQ(failure(existing), "An item with this folder name already exists");
    // The item's own folder is items/tree, not the folder the group is made in.
    Job nested = boundJob(OperationKind::group, {items + "/tree/inner"}, items, "Group");
    EXPECT_EQ(failure(nested), "Choose items directly inside the current folder");
    // After all the refusals the folder holds just what selection() made.
    EXPECT_EQ(namesIn(items), (std::vector<std::string>{"a.txt", "left.txt", "link", "tree"}));
}

TEST_F(Grouping, TheJournalDecodesWithItsOptionalFieldsAbsent) {
    const auto journal = json::decode<GroupSelection::Journal>(
        R"({"phase":"moving","parent":"/p","parentIdentity":"1:2","name":"n","entries":[],"warnings":[]})");
    // Any one of the five optional fields being set makes the whole expression true and fails the
    // check.
    EXPECT_FALSE(journal.staging || journal.stagingIdentity || journal.publicationID ||
                 journal.finalIdentity || journal.finalResults);
    // The same text without its entries: that field is required, even when its list is empty.
    EXPECT_THROW(
        json::decode<GroupSelection::Journal>(
            R"({"phase":"moving","parent":"/p","parentIdentity":"1:2","name":"n","warnings":[]})"),
        json::JsonError);
}

} // namespace
} // namespace ferrowin
