// Publishing a staged item under its final name without overwriting, its fallbacks, and the
// recovery of a publication interrupted at each step: by a failing hook, and by a real SIGKILL
// of a child process running it.

#include "PublicationFixture.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/EmptyFileStaging.hpp"
#include "Publication/PublicationParents.hpp"
#include "Selection/FileSelection.hpp"
#include "ServiceErrorMessage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferrowin {
namespace {

using testing::contents;
using testing::Engine;
using testing::exists;
using testing::writeFile;

// Fails the way a system call does, with -1 and errno, and renames nothing. EOPNOTSUPP is the
// answer that sends publication to its fallbacks.
int unsupportedRename(int, const char*, int, const char*, platform::RenameMode) {
    errno = EOPNOTSUPP;
    return -1;
}

// A type used by nothing but the step hooks, so EXPECT_THROW cannot mistake a real publication
// error for the planned stop.
struct Crash {
    std::string step;
};

class Publishing : public ::testing::Test, public testing::PublicationFixture {
protected:
    // Only the rename is replaced. The link operation keeps its default, so hard links are really
    // made unless a test replaces that too.
    StagedPublication::Operations linkOnly() {
        StagedPublication::Operations operations;
        operations.rename = unsupportedRename;
        return operations;
    }

    // Publishes with a stand-in for the exclusive copy, which must be handed the staged item
    // after the publication's record is gone, with the warning that it was.
    void expectHandedToTheExclusiveCopy(StagedPublication::Operations operations) {
        std::string handed;
        operations.publishExclusively = [&](const std::string&, const std::string& from,
                                            const std::string&) {
            EXPECT_TRUE(records().empty());
            handed = from;
            return true;
        };
        Engine engine(job, checkpoint, stateRoot, operations);
        EXPECT_TRUE(engine.publication.publish(source, staging, destination, false));
        EXPECT_EQ(handed, staging);
        EXPECT_EQ(job.warnings, std::vector<std::string>{StagedPublication::publishWarning});
    }

    // After the next run: the item is at its destination only, committed once as finished.
    void expectPublishedOnce() {
        EXPECT_EQ(contents(destination), "payload");
        EXPECT_FALSE(exists(staging));
        EXPECT_TRUE(records().empty());
        // A fresh Engine loads the journal from disk, so this proves that the commit reached the
        // file and not just the memory of the run that made it.
        Engine next(job, checkpoint, stateRoot);
        ASSERT_TRUE(next.journal.committed().contains(source));
        const FilePair& pair = next.journal.committed().at(source);
        EXPECT_EQ(pair.destination, destination);
        EXPECT_EQ(pair.replacedExisting, false);
        EXPECT_EQ(pair.destinationParentIdentity, testing::folderIdentity(folder / "dest"));
    }

    // The next run: recovery, then the job publishes again what was not published.
    void recoverAndResume(StagedPublication::Operations operations = {}) {
        // Recovery comes first because it settles the record left behind. Publishing again is
        // needed only if the stop came before the change: after "recorded" the staged copy is
        // still there and the name is free, while after "changed" the rename is done and recover()
        // alone has to finish the commit.
        Engine next(job, checkpoint, stateRoot, operations);
        next.publication.recover();
        if (exists(staging) && !exists(destination)) {
            EXPECT_TRUE(next.publication.publish(source, staging, destination, false));
        }
    }
};

TEST_F(Publishing, AFreeNameIsTakenByOneExclusiveRename) {
    stage();
    Engine engine(job, checkpoint, stateRoot);
    std::vector<std::string> seen;
    StagedPublication::Operations operations;
    operations.stepHook = [&](std::string_view step) {
        seen.emplace_back(step);
        // The record is already on disk at the first step, before any rename, so a crash from here
        // on leaves something to recover from.
        if (step == "recorded") {
            EXPECT_EQ(records().size(), 1u);
        }
    };
    Engine watched(job, checkpoint, stateRoot, operations);
    EXPECT_TRUE(watched.publication.publish(source, staging, destination, false));
    EXPECT_EQ(seen, (std::vector<std::string>{"recorded", "changed", "published", "committed"}));
    expectPublishedOnce();
    // The first newline is also the last character, so the journal holds exactly one complete
    // line: for "abc\n" both sides are 3. An item committed twice would put the first newline
    // earlier.
    EXPECT_EQ(contents(checkpoint + "/committed.jsonl").find('\n'),
              contents(checkpoint + "/committed.jsonl").size() - 1);
}

TEST_F(Publishing, ADestinationTakenBeforeTheRecordIsRefusedWithoutARecord) {
    stage();
    // The name is taken before publish() starts, so the refusal comes before a record is written
    // and leaves nothing to recover.
    writeFile(destination, "theirs");
    Engine engine(job, checkpoint, stateRoot);
    EXPECT_EQ(messageOf([&] { engine.publication.publish(source, staging, destination, false); }),
              "Destination appeared during copy. Retry to choose how to resolve the conflict.");
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(contents(destination), "theirs");
    EXPECT_EQ(contents(staging), "payload");
}

TEST_F(Publishing, ANameTakenAtTheLastMomentIsRefusedAndBothItemsStayUntouched) {
    stage();
    StagedPublication::Operations afterRecord;
    // The other item appears after the record is written, so the check that refuses it is a later
    // one than in the test above, with a message of its own.
    afterRecord.stepHook = [&](std::string_view step) {
        if (step == "recorded")
            writeFile(destination, "theirs");
    };
    Engine engine(job, checkpoint, stateRoot, afterRecord);
    EXPECT_EQ(messageOf([&] { engine.publication.publish(source, staging, destination, false); }),
              "An item changed before publication. Retry to resolve the conflict.");
    // The refused run leaves its record behind; only the next run's recovery removes it, having
    // found the staged copy unchanged.
    EXPECT_EQ(records().size(), 1u);
    Engine(job, checkpoint, stateRoot).publication.recover(); // from intact: record discarded
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(contents(destination), "theirs");
    EXPECT_EQ(contents(staging), "payload");
}

TEST_F(Publishing, TheExclusiveRenameItselfRefusesANameTakenInsideTheLastCheck) {
    stage();
    StagedPublication::Operations racing;
    // The wrapper creates the rival file and then calls the real exclusive rename, which leaves
    // the kernel as the only one who can notice it. EEXIST has to surface as an error: unlike
    // EOPNOTSUPP, it must not lead to a fallback.
    racing.rename = [&](int fromFolder, const char* fromName, int toFolder, const char* toName,
                        platform::RenameMode mode) {
        writeFile(destination, "theirs"); // appears after every check, right before the rename
        return platform::renameExclusive(fromFolder, fromName, toFolder, toName, mode);
    };
    Engine engine(job, checkpoint, stateRoot, racing);
    EXPECT_EQ(messageOf([&] { engine.publication.publish(source, staging, destination, false); }),
              "Copy failed while publishing without overwriting (exclusive rename): File exists "
              "(errno " +
                  std::to_string(EEXIST) + ").\nFrom: " + staging + "\nItem: " + destination);
    EXPECT_EQ(contents(destination), "theirs");
    EXPECT_EQ(contents(staging), "payload");
}

TEST_F(Publishing, AnUnsupportedExclusiveRenameTakesTheLinkFallback) {
    stage();
    std::string linkedRecord;
    StagedPublication::Operations operations = linkOnly();
    // At "linked" the file has both names and the staged one is not yet removed. The record is
    // read here because it is gone once publish() returns.
    operations.stepHook = [&](std::string_view step) {
        if (step == "linked") {
            linkedRecord = contents(checkpoint + "/" + records().at(0));
            // Two hard links share one inode, so the signatures taken through both names have to
            // be equal.
            EXPECT_EQ(platform::itemSignature([&] {
                          struct stat s {};
                          ::lstat(staging.c_str(), &s);
                          return s;
                      }()),
                      platform::itemSignature([&] {
                          struct stat s {};
                          ::lstat(destination.c_str(), &s);
                          return s;
                      }()));
        }
    };
    Engine engine(job, checkpoint, stateRoot, operations);
    EXPECT_TRUE(engine.publication.publish(source, staging, destination, false));
    // By this step the record on disk already says that the destination is a link to the staged
    // file.
    EXPECT_NE(linkedRecord.find("\"linkedSource\":true"), std::string::npos);
    expectPublishedOnce();
}

TEST_F(Publishing, AVolumeWithoutHardLinksHandsTheFileToTheExclusiveCopy) {
    stage();
    StagedPublication::Operations operations = linkOnly();
    // Rename and link both fail now, which leaves the exclusive copy as the last way to publish.
    operations.link = [](int, const char*, int, const char*) {
        errno = EPERM; // what FAT and FUSE volumes answer to link()
        return -1;
    };
    expectHandedToTheExclusiveCopy(std::move(operations));
}

TEST_F(Publishing, AFolderWithoutExclusiveRenameGoesToTheExclusiveCopy) {
    // The staged item is a folder here, although the source is a file. Linux does not allow hard
    // links to folders, so the link fallback cannot serve it and the default link operation needs
    // no replacement.
    testing::makeFolder(staging);
    expectHandedToTheExclusiveCopy(linkOnly());
}

TEST_F(Publishing, RecoveryRefusesWhatItCannotDecide) {
    stage();
    StagedPublication::Operations stop;
    // Stops right after the record is written, with the staged file in place and the destination
    // free.
    stop.stepHook = [](std::string_view step) {
        if (step == "recorded")
            throw Crash{std::string(step)};
    };
    Engine engine(job, checkpoint, stateRoot, stop);
    EXPECT_THROW(engine.publication.publish(source, staging, destination, false), Crash);
    // The staged file no longer matches its recorded signature, and nothing is at the destination
    // either. Recovery cannot tell what became of the item, so it has to stop, keep the record and
    // publish nothing.
    writeFile(staging, "changed meanwhile");
    EXPECT_EQ(messageOf([&] { Engine(job, checkpoint, stateRoot).publication.recover(); }),
              "An interrupted publication changed or disappeared. Recovery stopped without "
              "overwriting another item.");
    EXPECT_EQ(records().size(), 1u);
    EXPECT_FALSE(exists(destination));
}

TEST_F(Publishing, AnOlderRecordWithoutParentIdentitiesIsKept) {
    stage();
    // The record is written by hand under the name the engine derives from the source; otherwise
    // recovery would have no reason to connect it with this item.
    const std::string path = checkpoint + "/" + Checkpoint::recordKey(source) + ".publication.json";
    writeFile(path, "{\"source\":\"" + source + "\",\"from\":\"" + staging +
                        "\",\"destination\":\"" + destination + "\",\"signature\":\"1:2:3:4:5\"}");
    EXPECT_EQ(messageOf([&] { Engine(job, checkpoint, stateRoot).publication.recover(); }),
              "This older interrupted publication has no recorded parent identities. Existing "
              "items have been kept for review.\nFrom: " +
                  staging + "\nTo: " + destination);
    // The record stays after the refusal, so the next run would meet it again instead of silently
    // forgetting the item.
    EXPECT_TRUE(exists(path));
}

TEST_F(Publishing, AParentReplacedBeforeTheRenameStopsThePublication) {
    stage();
    StagedPublication::Operations swapFolder;
    swapFolder.stepHook = [&](std::string_view step) {
        if (step != "recorded")
            return;
        // The staged file travels along with the renamed folder, and an empty folder takes over
        // its path. The path alone looks right again, so the identity of the folder has to give
        // the swap away.
        std::filesystem::rename(folder / "dest", folder / "moved");
        testing::makeFolder(folder / "dest");
    };
    Engine engine(job, checkpoint, stateRoot, swapFolder);
    // Any refusal will do here; what matters is that the item got its final name in neither
    // folder.
    EXPECT_NE(messageOf([&] { engine.publication.publish(source, staging, destination, false); }),
              "");
    EXPECT_FALSE(exists(folder / "dest/item"));
    EXPECT_FALSE(exists(folder / "moved/item"));
}

// One place to stop a publication, used both by the test that throws and by the one that kills a
// process.
struct CrashPoint {
    bool link; // the volume lacks exclusive rename
    const char* step;
};

// The two ways differ in the middle: a rename passes a single "changed" step, while the link way
// has "linked", with both names present, and "unlinked", with only the final one left.
const CrashPoint crashPoints[] = {{false, "recorded"}, {false, "changed"}, {false, "committed"},
                                  {true, "recorded"},  {true, "linked"},   {true, "unlinked"},
                                  {true, "committed"}};

TEST_F(Publishing, ACrashAtEachStepIsSettledByTheNextRun) {
    for (const auto& point : crashPoints) {
        SCOPED_TRACE(std::string(point.link ? "link, " : "rename, ") + point.step);
        // Each round has to start clean. A journal left from the last round would already list the
        // item as committed, and a destination left in place would make publish() refuse.
        std::filesystem::remove_all(checkpoint);
        testing::makeFolder(checkpoint);
        std::filesystem::remove(destination);
        stage();
        StagedPublication::Operations operations =
            point.link ? linkOnly() : StagedPublication::Operations{};
        operations.stepHook = [&](std::string_view step) {
            if (step == point.step)
                throw Crash{std::string(step)};
        };
        Engine crashed(job, checkpoint, stateRoot, operations);
        EXPECT_THROW(crashed.publication.publish(source, staging, destination, false), Crash);
        // The next run gets the same limits as the stopped one, since a volume without exclusive
        // rename does not gain it after a crash.
        recoverAndResume(point.link ? linkOnly() : StagedPublication::Operations{});
        expectPublishedOnce();
    }
}

// Runs the publication in a child process that stops at `step` until the parent kills it with
// SIGKILL; returns once the child is dead.
void killChildAt(const std::function<void(StagedPublication::Operations)>& publish,
                 const StagedPublication::Operations& base, const std::string& step) {
    // The pipe carries one byte from the child to the parent, which says that the step has been
    // reached.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The child works on a copy of the parent's memory. Whatever it changes in the job object is
    // lost, so the next run in the parent can learn of its progress only from the disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Keeps the replaced rename of the base, if any, and sets only the hook.
        StagedPublication::Operations operations = base;
        operations.stepHook = [&](std::string_view reached) {
            if (reached != step)
                return;
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            // Holds the child at the step until it is killed. pause() returns after a handled
            // signal, hence the loop. SIGKILL cannot be caught, so no destructor or handler tidies
            // up as it would after an exception.
            for (;;)
                ::pause();
        };
        // No exception may leave the child's branch, or the child would go on running the parent's
        // tests. _exit() then ends it without running exit handlers or the destructors of objects
        // copied from the parent.
        try {
            publish(operations);
        } catch (...) {
        }
        ::_exit(3); // never reached the step
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the byte arrives or the child's end closes. The parent has closed its own
    // writing end, so a child that exits early makes read() return 0 instead of leaving the parent
    // waiting for good.
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    // The child is reaped before the result is judged, so a step that was never reached does not
    // leave a zombie behind.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the child ended before " << step;
    // A normal exit would mean that the child ran past the step, and the test would then not be
    // looking at an interrupted state.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(Publishing, ASigkilledPublicationIsSettledByTheNextRun) {
    for (const auto& point : crashPoints) {
        SCOPED_TRACE(std::string(point.link ? "link, " : "rename, ") + point.step);
        std::filesystem::remove_all(checkpoint);
        testing::makeFolder(checkpoint);
        std::filesystem::remove(destination);
        stage();
        const auto base = point.link ? linkOnly() : StagedPublication::Operations{};
        killChildAt(
            [&](StagedPublication::Operations operations) {
                // The engine is built inside the child, so everything it holds open ends with that
                // process and the parent's next run starts with nothing from it.
                Engine engine(job, checkpoint, stateRoot, operations);
                engine.publication.publish(source, staging, destination, false);
            },
            base, point.step);
        recoverAndResume(base);
        expectPublishedOnce();
    }
}

// Three loose items published as one batch: "b" and "c" besides the fixture's item.
class PublishingBatch : public Publishing {
protected:
    // Runs after the fixture's constructor, so the job already has its first source. Each added
    // file contains its own name, which makes a mix-up between items visible in the contents.
    PublishingBatch() {
        for (const char* name : {"b", "c"}) {
            writeFile(in("src", name), name);
            job.sources.push_back(in("src", name));
        }
    }
    std::string in(const char* subfolder, const std::string& name) const {
        return folder / (std::string(subfolder) + "/" + name);
    }
    // The fixture's item comes first, then "b" and "c". Tests that stop at the first or second
    // item rely on this order.
    std::vector<StagedPublication::Item> stageAll() {
        std::vector<StagedPublication::Item> items{{source, staging, destination}};
        stage();
        for (const char* name : {"b", "c"}) {
            const std::string staged = in("dest", std::string(".tarnquill-batch-") + name);
            writeFile(staged, name);
            items.push_back({in("src", name), staged, in("dest", name)});
        }
        return items;
    }
    // The next run: recovery, then one batch of what is still staged.
    void recoverAndPublishTheRest(const std::vector<StagedPublication::Item>& items) {
        // The list of what is left can be empty: after a stop at "published" every item already
        // has its final name, and publishBatch() has to accept a batch of nothing.
        Engine next(job, checkpoint, stateRoot);
        next.publication.recover();
        std::vector<StagedPublication::Item> left;
        for (const auto& item : items)
            if (exists(item.from) && !exists(item.to))
                left.push_back(item);
        next.publication.publishBatch(left, false);
        expectEachPublishedOnce(items);
    }
    void expectEachPublishedOnce(const std::vector<StagedPublication::Item>& items) {
        EXPECT_TRUE(records().empty());
        Engine next(job, checkpoint, stateRoot);
        for (const auto& item : items) {
            // Compares with the source rather than a fixed text, because the items differ in
            // content.
            EXPECT_EQ(contents(item.to), contents(item.source)) << item.to;
            EXPECT_FALSE(exists(item.from)) << item.from;
            ASSERT_TRUE(next.journal.committed().contains(item.source)) << item.source;
            EXPECT_EQ(next.journal.committed().at(item.source).destination, item.to);
        }
    }
};

TEST_F(PublishingBatch, EveryStepIsTakenForTheWholeBatchWithOneAppendToTheJournal) {
    const auto items = stageAll();
    std::vector<std::string> seen;
    StagedPublication::Operations operations;
    operations.stepHook = [&](std::string_view step) {
        // Repeated calls for the same step are folded into one entry. Had the items been taken one
        // after another, "recorded" would turn up again after "committed" and the comparison below
        // would fail.
        if (seen.empty() || seen.back() != step)
            seen.emplace_back(step);
        if (step == "recorded") {
            // Holds from the first call on: all three records exist before any item is changed.
            EXPECT_EQ(records().size(), 3u);
        }
    };
    Engine engine(job, checkpoint, stateRoot, operations);
    EXPECT_EQ(engine.publication.publishBatch(items, false), std::vector<bool>(3, true));
    EXPECT_EQ(seen, (std::vector<std::string>{"recorded", "changed", "published", "committed"}));
    expectEachPublishedOnce(items);
}

// The items of a batch between two folders share those folders' pins, and each change still
// proves them at their paths first: a destination folder replaced after the first change stops
// the batch before the second, and nothing is renamed into the folder now at the path.
TEST_F(PublishingBatch, ADestinationReplacedAfterTheFirstChangeStopsTheBatchBeforeTheNext) {
    const auto items = stageAll();
    const std::string moved = folder / "dest-moved";
    int changes = 0;
    StagedPublication::Operations operations;
    operations.stepHook = [&](std::string_view step) {
        // The counter moves only at "changed", and the swap happens only the first time, when the
        // first item is already renamed and the other two are still staged.
        if (step == "changed" && ++changes == 1) {
            std::filesystem::rename(folder / "dest", moved);
            testing::makeFolder(folder / "dest");
        }
    };
    Engine engine(job, checkpoint, stateRoot, operations);
    EXPECT_TRUE(messageOf([&] {
                    engine.publication.publishBatch(items, false);
                }).starts_with("A source or destination folder changed during publication."));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dest"));
    // The first item was renamed before the folder moved, so it is found in the moved folder. The
    // other two are there as well, still under their staged names.
    EXPECT_EQ(contents(moved + "/item"), "payload");
    for (const char* name : {"b", "c"}) {
        EXPECT_EQ(contents(moved + "/.tarnquill-batch-" + name), name);
        EXPECT_FALSE(exists(moved + "/" + name));
    }
}

// A batch wider than one shared record file, its worker SIGKILLed at each step: every name reads
// its own item's record, and each item is settled and published once.
TEST_F(PublishingBatch, AWideBatchKilledAtEachStepIsSettledItemByItem) {
    std::vector<StagedPublication::Item> items = stageAll();
    // With the three items from stageAll() this makes 70.
    for (int n = 0; n < 67; ++n) {
        const std::string name = "wide-" + std::to_string(n);
        writeFile(in("src", name), name);
        job.sources.push_back(in("src", name));
        const std::string staged = in("dest", ".tarnquill-batch-" + name);
        writeFile(staged, name);
        items.push_back({in("src", name), staged, in("dest", name)});
    }
    // Puts back only what a round has published: the final name is removed and the staged file is
    // written again from its source. In the first round everything is still staged, so nothing
    // happens.
    const auto restage = [&] {
        for (const auto& item : items)
            if (!exists(item.from)) {
                std::filesystem::remove(item.to);
                writeFile(item.from, contents(item.source));
            }
    };
    for (const char* point : {"recorded", "changed", "published", "committed"}) {
        SCOPED_TRACE(point);
        std::filesystem::remove_all(checkpoint);
        testing::makeFolder(checkpoint);
        restage();
        // The child stops at the first call for the step, so at "changed" just one of the 70 items
        // has been renamed.
        killChildAt(
            [&](StagedPublication::Operations operations) {
                Engine engine(job, checkpoint, stateRoot, operations);
                engine.publication.publishBatch(items, false);
            },
            {}, point);
        if (std::string_view(point) == "recorded") {
            // Hard links to one file share an inode number, so the number of distinct numbers is
            // the number of record files behind the names.
            std::set<ino_t> files;
            for (const auto& name : records()) {
                struct stat status {};
                ASSERT_EQ(::lstat((checkpoint + "/" + name).c_str(), &status), 0);
                files.insert(status.st_ino);
            }
            EXPECT_EQ(records().size(), items.size());
            // 70 names at up to 64 per file need two files.
            EXPECT_EQ(files.size(), 2u); // 64 names and 6
        }
        recoverAndPublishTheRest(items);
    }
}

TEST_F(PublishingBatch, ABatchStoppedAtTheSecondItemOfEachStepIsSettledByTheNextRun) {
    for (const char* point : {"recorded", "changed", "published", "committed"}) {
        SCOPED_TRACE(point);
        std::filesystem::remove_all(checkpoint);
        testing::makeFolder(checkpoint);
        // The previous round published all three items. Their names have to be free again before
        // the batch is staged anew; in the first round there is nothing to remove, which is no
        // error.
        for (const char* name : {"item", "b", "c"})
            std::filesystem::remove(in("dest", name));
        const auto items = stageAll();
        int reached = 0;
        StagedPublication::Operations operations;
        operations.stepHook = [&](std::string_view step) {
            // The first item is past the step when the second one stops the run. At "changed" this
            // leaves "item" and "b" renamed and "c" staged, so recovery has two items to settle
            // and the following batch one to publish.
            if (step == point && ++reached == 2)
                throw Crash{std::string(step)};
        };
        Engine crashed(job, checkpoint, stateRoot, operations);
        EXPECT_THROW(crashed.publication.publishBatch(items, false), Crash);
        recoverAndPublishTheRest(items);
    }
}

// A rename the volume refuses for the second item: the first stays published by the batch, the
// second and third go one by one (the second through the exclusive link).
TEST_F(PublishingBatch, AnItemTheBatchCannotRenameAndThoseAfterItArePublishedOneByOne) {
    const auto items = stageAll();
    StagedPublication::Operations operations;
    operations.rename = [](int from, const char* fromName, int to, const char* toName,
                           platform::RenameMode mode) {
        // The operation gets bare names relative to open folders, so the comparison is with "b"
        // and not with a whole path. The other items go to the real rename.
        if (std::string_view(toName) == "b") {
            errno = EOPNOTSUPP;
            return -1;
        }
        return platform::renameExclusive(from, fromName, to, toName, mode);
    };
    Engine engine(job, checkpoint, stateRoot, operations);
    // The result does not show which way an item took: all three count as published, including the
    // one whose rename failed.
    EXPECT_EQ(engine.publication.publishBatch(items, false), std::vector<bool>(3, true));
    expectEachPublishedOnce(items);
}

// A batch writes its records unflushed: one a crash left empty changed nothing and goes.
TEST_F(Publishing, AnEmptyRecordIsRemovedByRecovery) {
    stage();
    // An empty file names neither an item nor a signature. Recovery has to remove it and go on,
    // whereas it keeps a complete record that it cannot settle.
    writeFile(checkpoint + "/" + Checkpoint::recordKey(source) + ".publication.json", "");
    recoverAndResume();
    expectPublishedOnce();
}

TEST_F(Publishing, OwnSourceAcrossVolumesIsLeftForTheCopy) {
    if (!testing::canMount())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // The tmpfs is a file system of its own, so a rename from the source folder into it fails with
    // EXDEV.
    testing::TmpfsMount volume(folder.path());
    ASSERT_TRUE(volume.mounted());
    job.destination = volume.path();
    // The job has to know the new destination folder by its identity, since the parents are
    // checked against the recorded ones.
    job.destinationIdentity = testing::folderIdentity(volume.path());
    (*job.parentIdentities)[volume.path()] = *job.destinationIdentity;
    job.kind = OperationKind::move;
    const std::string target = volume.path() + "/item";
    Engine engine(job, checkpoint, stateRoot);
    // Here the source itself is the item to publish, not a staged copy. With the last argument
    // true, a rename across volumes is not an error: publish() returns false, drops its record and
    // leaves the source in place, so that the caller can copy it.
    EXPECT_FALSE(engine.publication.publish(source, source, target, true));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(exists(source));
    // The same call with false reports the failed rename as an error.
    EXPECT_EQ(messageOf([&] { engine.publication.publish(source, source, target, false); }),
              "Move failed while publishing without overwriting (exclusive rename): Invalid "
              "cross-device link (errno " +
                  std::to_string(EXDEV) + ").\nFrom: " + source + "\nItem: " + target);
}

TEST(PublicationParentsPins, RefusalsBeforeAnythingIsOpened) {
    // "/" has no last component that could be renamed within a parent folder.
    EXPECT_EQ(messageOf([] { PublicationParents("/", "/tmp/x"); }),
              PublicationParents::unnamedItems);
    // 256 characters are one more than Linux allows for a single name (NAME_MAX is 255), so the
    // name is refused before any folder is opened.
    EXPECT_EQ(messageOf([] { PublicationParents("/tmp/x", "/tmp/" + std::string(256, 'a')); }),
              PublicationParents::unnamedItems);
    EXPECT_EQ(messageOf([] { PublicationParents("/nonexistent-ferrowin/x", "/tmp/x"); }),
              "Transfer failed while opening the publication parent: No such file or directory "
              "(errno 2).\nFolder: /nonexistent-ferrowin");
}

TEST(PublicationParentsPins, AnExpectedIdentityOfAnotherFolderIsRefused) {
    testing::TemporaryFolder folder;
    testing::makeFolder(folder / "a");
    // The pins compare the short form of an identity, so the full one has to be converted first.
    const std::string identity =
        FileSelection::shortIdentity(testing::folderIdentity(folder / "a"));
    // Both items lie in the folder "a", so one identity is right for both sides.
    EXPECT_NO_THROW(PublicationParents(folder / "a/x", folder / "a/y", identity, identity));
    EXPECT_EQ(
        messageOf([&] { PublicationParents(folder / "a/x", folder / "y", identity, identity); }),
        "A source or destination folder changed during publication. Existing items have "
        "been kept for recovery.\nFrom: " +
            (folder / "a/x") + "\nTo: " + (folder / "y"));
}

// A pinned folder whose path names another folder later is refused: the source's, the
// destination's, and the one folder both sides share.
TEST(PublicationParentsPins, AFolderReplacedUnderItsPathIsRefused) {
    struct Case {
        std::string from, to, replaced;
    };
    // In the first case both sides share the folder "a"; in the other two the source's or the
    // destination's folder is replaced while its partner stays, so each side has to be checked by
    // itself.
    for (const Case& c :
         {Case{"a/x", "a/y", "a"}, Case{"a/x", "b/y", "a"}, Case{"a/x", "b/y", "b"}}) {
        testing::TemporaryFolder folder;
        testing::makeFolder(folder / "a");
        testing::makeFolder(folder / "b");
        const PublicationParents pins(folder / c.from, folder / c.to);
        EXPECT_NO_THROW(pins.validate());
        std::filesystem::rename(folder / c.replaced, folder / "kept"); // its inode is not reused
        testing::makeFolder(folder / c.replaced);
        // The message names the paths as they were given, although one of them now leads into
        // another folder.
        EXPECT_EQ(messageOf([&] { pins.validate(); }),
                  "A source or destination folder changed during publication. Existing items "
                  "have been kept for recovery.\nFrom: " +
                      (folder / c.from) + "\nTo: " + (folder / c.to))
            << c.from << " → " << c.to << ", " << c.replaced << " replaced";
    }
}

TEST(EmptyFiles, StagedExclusivelyInThePinnedFolder) {
    testing::TemporaryFolder folder;
    const auto flush = [](const std::string&, int fd) { return ::fsync(fd); };
    // The full identity is passed here, without the shortening that the pins above need.
    const std::string identity = testing::folderIdentity(folder.path());
    EXPECT_TRUE(EmptyFileStaging::create(folder / "new", identity, flush));
    EXPECT_EQ(contents(folder / "new"), "");
    writeFile(folder / "taken", "kept");
    // The file is created exclusively, so an existing one is refused rather than truncated, and
    // its contents stay.
    EXPECT_EQ(messageOf([&] { EmptyFileStaging::create(folder / "taken", identity, flush); }),
              "The empty file could not be staged safely. Existing items have been kept.");
    EXPECT_EQ(contents(folder / "taken"), "kept");
    // The name is free, so the refusal comes from the expected identity, which is not that of this
    // folder.
    EXPECT_EQ(messageOf([&] { EmptyFileStaging::create(folder / "other", "1:2:16384", flush); }),
              "The destination folder changed. Choose it again.");
    int calls = 0;
    const auto folderUnsupported = [&](const std::string&, int) {
        // The first call fails with EINTR and has to be repeated, the second succeeds, and every
        // later one fails with EINVAL.
        errno = ++calls == 1 ? EINTR : calls == 2 ? 0 : EINVAL;
        return calls == 2 ? 0 : -1;
    };
    // create() returns false instead of throwing when a flush is not supported, while the calls
    // with a working fsync return true. No identity is expected here, so the folder is taken as it
    // is found.
    EXPECT_FALSE(EmptyFileStaging::create(folder / "third", std::nullopt, folderUnsupported));
}

} // namespace
} // namespace ferrowin
