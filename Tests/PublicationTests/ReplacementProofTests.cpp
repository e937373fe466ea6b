// An item-by-item publication takes back only what it created, and a replacement record of an
// earlier layout is refused rather than misread.

#include "Codec/Uuid.hpp"
#include "Model/ServiceError.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/ExclusivePublication.hpp"
#include "Publication/ReplacementPublication.hpp"
#include "PublicationFixture.hpp"
#include "ServiceErrorMessage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace ferrowin {
namespace {

using namespace testing;

// Stops publications part way by throwing from their phase hook, then builds new objects from the
// recovery root alone and checks on disk whether they go on, take back or refuse. The staged tree,
// the published tree and the recovery root are the shared state, and a refusal must leave what it
// names in place. InterruptedPublication lays out such a stopped tree for the tests that begin
// from one. The replacement tests work through the constructor, which checks a plan, reserves a
// backup container and reopens a record; the last test needs no disk and compares identities
// alone.
TEST(ExclusivePublication, ResumesFromItsJournalAndRollsBackOnlyItsOwnPrefix) {
    TemporaryFolder folder;
    const std::string staged = folder / ".tarnquill-JOB-k.tree.partial",
                      published = folder / "published";
    makeFolder(staged + "/sub");
    // The file holds 3145729 bytes, one more than three blocks of 1 MiB, so a stop after two
    // blocks leaves a partial file and the last block is a single byte.
    writeFile(staged + "/sub/data", std::string(3 * 1048576 + 1, 'd'));
    ::symlink("sub/data", (staged + "/link").c_str());
    const std::string root = ExclusivePublication::rootFor(folder / "checkpoints/JOB", "source");
    makeFolder(folder / "checkpoints/JOB");
    int blocks = 0;
    ExclusivePublication::Callbacks stopping;
    stopping.hook = [&](const std::string& phase) {
        // The count goes up only in the "data" phase, since && skips the increment for other
        // phases; the throw leaves run() as a crash at that point would, with its journal in
        // place.
        if (phase == "data" && ++blocks == 2)
            throw ServiceError("stop");
    };
    // The publication is a temporary inside the macro, so it is already destroyed when the disk is
    // looked at and nothing held in memory can help the later objects.
    EXPECT_THROW(ExclusivePublication(root, "source", staged, published, stopping)
                     .run([](const std::string&, const std::string&) {}),
                 ServiceError);
    // The hook fires once a block is in the file, so the stop at the second one leaves 2 x 1048576
    // = 2097152 of the 3145729 bytes.
    EXPECT_EQ(std::filesystem::file_size(published + "/sub/data"), 2u * 1048576);

    // A partial file whose bytes are not the staged prefix is never taken back.
    {
        // Opening with both in and out keeps the existing bytes, where out alone would truncate
        // the file. The inner scope closes the stream, so the byte has reached the file before the
        // rollback looks at it.
        std::fstream partial(published + "/sub/data",
                             std::ios::in | std::ios::out | std::ios::binary);
        // Writes over byte 0 and leaves the length at 2 MiB, so the size still fits the staged
        // prefix and only the bytes differ.
        partial.put('X');
    }
    // The two-argument constructor takes source, staged item and destination from the root's
    // record. The refusal must come before anything is removed, which the next two checks confirm.
    EXPECT_THROW(ExclusivePublication(root, {}).rollback(), ServiceError);
    EXPECT_TRUE(exists(published + "/sub/data"));
    EXPECT_TRUE(exists(root));
    {
        std::fstream partial(published + "/sub/data",
                             std::ios::in | std::ios::out | std::ios::binary);
        // Puts the first byte back. The file's times are now later than when the run stopped, yet
        // the run below accepts it, so a partial file is judged by its bytes and not by its times.
        partial.put('d');
    }
    std::string committed;
    // The callback receives the source named at the first construction. This object was given the
    // root alone, so "source" can only have come from the record.
    ExclusivePublication(root, {}).run(
        [&](const std::string& source, const std::string&) { committed = source; });
    EXPECT_EQ(committed, "source");
    EXPECT_EQ(contents(published + "/sub/data"), std::string(3 * 1048576 + 1, 'd'));
    // The link is published with its target text as it stood, still relative, and not resolved to
    // a path in the staged tree.
    EXPECT_EQ(std::filesystem::read_symlink(published + "/link"), "sub/data");
    // A finished run clears up after itself: both the staged tree and the recovery root are gone,
    // so nothing is left to resume.
    EXPECT_FALSE(exists(staged));
    EXPECT_FALSE(exists(root));
}

// The destination is there before the publication starts, with a file of its own under a staged
// name. Both the failed run and the rollback after it must leave that file's contents alone.
TEST(ExclusivePublication, ARollbackRemovesWhatItCreatedAndNothingThatWasThere) {
    TemporaryFolder folder;
    const std::string staged = folder / ".tarnquill-JOB-k.tree.partial",
                      published = folder / "published";
    makeFolder(staged);
    writeFile(staged + "/a", "a");
    writeFile(staged + "/b", "b");
    makeFolder(published);
    writeFile(published + "/b", "theirs"); // occupies a name the publication needs
    const std::string root = ExclusivePublication::rootFor(folder / "checkpoints/JOB", "source");
    makeFolder(folder / "checkpoints/JOB");
    const auto none = [](const std::string&, const std::string&) {};
    EXPECT_THROW(ExclusivePublication(root, "source", staged, published, {}).run(none),
                 ServiceError); // the name is taken: nothing is created over it
    EXPECT_EQ(contents(published + "/b"), "theirs");
    // A rollback of a run that failed on a taken name has to succeed, not refuse: the foreign "b"
    // was never recorded as created, so it is no obstacle, and the root can go.
    ExclusivePublication(root, {}).rollback();
    EXPECT_EQ(contents(published + "/b"), "theirs");
    EXPECT_FALSE(exists(root));
}

// A staged tree stopped in the middle of its second data block; the journal is then in place.
struct InterruptedPublication {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared. It is also destroyed last, after the strings that point into
    // it.
    TemporaryFolder folder;
    std::string staged = folder / ".tarnquill-JOB-k.tree.partial", published = folder / "published";
    // Works out a path and needs nothing on disk, since the checkpoint folder is made later, in
    // the constructor body.
    std::string root = ExclusivePublication::rootFor(folder / "checkpoints/JOB", "source");

    // Uses EXPECT and not ASSERT, because a fatal assertion returns from its function and a
    // constructor cannot be left that way.
    InterruptedPublication() {
        makeFolder(folder / "checkpoints/JOB");
        makeFolder(staged + "/sub");
        writeFile(staged + "/sub/data", std::string(3 * 1048576 + 1, 'd'));
        // A second, tiny file beside the large one, which a test below alters as an item already
        // complete when the run stopped.
        writeFile(staged + "/a", "a");
        ::symlink("sub/data", (staged + "/link").c_str());
        int blocks = 0;
        ExclusivePublication::Callbacks stopping;
        stopping.hook = [&](const std::string& phase) {
            // Data steps are counted over the whole tree and not per file, so the length of the
            // partial sub/data depends on what was copied before it. Tests that need this length
            // measure it.
            if (phase == "data" && ++blocks == 2)
                throw ServiceError("stop");
        };
        EXPECT_THROW(ExclusivePublication(root, "source", staged, published, stopping)
                         .run([](const std::string&, const std::string&) {}),
                     ServiceError);
    }
    // Goes on from the root with a new object and turns the outcome into text: empty when the run
    // finished, otherwise the refusal. Exceptions of other types pass through and fail the test.
    std::string resumed() {
        try {
            ExclusivePublication(root, {}).run([](const std::string&, const std::string&) {});
        } catch (const ServiceError& error) {
            return error.message();
        }
        return "";
    }
    // The counterpart of resumed() for taking back, with the same convention, so a test can hold
    // both directions to one expected sentence.
    std::string rolledBack() {
        try {
            ExclusivePublication(root, {}).rollback();
        } catch (const ServiceError& error) {
            return error.message();
        }
        return "";
    }
};

// The refusal ends with the path of the item at fault, so tests append the path they expect and
// thereby check which item was named.
constexpr const char* publicationRefusal =
    "An interrupted publication item changed or is unowned. It has been left untouched: ";

// Every case starts from a new interrupted tree, makes one change and then tries both directions.
// Going on and taking back must refuse with the same words, naming the changed item, and leave the
// disk as it was.
TEST(ExclusivePublication, RefusesToGoOnOverWhatChangedOrAppearedSinceItsJournal) {
    struct Case {
        const char* name;
        // Takes the fixture as const, since a change touches the disk through its paths and not
        // the object itself; the returned path completes the expected sentence.
        std::function<std::string(const InterruptedPublication&)> change; // the path refused
    } cases[] = {
        {"a foreign file in the published folder",
         [](const auto& p) {
             // Placed inside a folder the publication itself created, so owning the folder does
             // not make its contents the publication's own.
             writeFile(p.published + "/sub/foreign", "theirs");
             return p.published + "/sub/foreign";
         }},
        {"a foreign folder in the published folder",
         [](const auto& p) {
             makeFolder(p.published + "/later");
             return p.published + "/later";
         }},
        {"a complete file touched since",
         [](const auto& p) {
             ::chmod((p.published + "/a").c_str(), 0640);
             // A chmod alters neither the bytes nor the modification time, yet the file is
             // refused: a complete file has to keep its recorded version, unlike a partial one,
             // whose bytes decide.
             return p.published + "/a";
         }},
        {"a created item replaced",
         [](const auto& p) {
             ::unlink((p.published + "/link").c_str());
             ::symlink("sub/data", (p.published + "/link").c_str());
             // The new link has the same target text as the old one, so comparing targets would
             // let it pass; the refusal must rest on the item itself.
             return p.published + "/link";
         }},
    };
    for (const auto& item : cases) {
        InterruptedPublication publication;
        const std::string refused = item.change(publication);
        // Taken after the change and before the two attempts, so a difference later could only
        // come from the attempts.
        const auto before = std::filesystem::file_size(publication.published + "/sub/data");
        EXPECT_EQ(publication.resumed(), publicationRefusal + refused) << item.name;
        // Runs after a refused resume, which shows as well that the refusal did not disturb the
        // journal the rollback reads.
        EXPECT_EQ(publication.rolledBack(), publicationRefusal + refused) << item.name;
        EXPECT_TRUE(exists(refused)) << item.name;
        // The partial file neither grew from a resumed copy nor shrank or vanished in a rollback.
        EXPECT_EQ(std::filesystem::file_size(publication.published + "/sub/data"), before)
            << item.name;
        // The root stays, so the publication can be tried again once the foreign change has been
        // undone.
        EXPECT_TRUE(exists(publication.root)) << item.name;
    }
}

// Interrupts twice: the fixture stops amid the data, and a second run goes on from there and stops
// in the "complete" phase, while the staged tree still exists.
TEST(ExclusivePublication, AfterCompletionEveryItemMustStillHaveItsVersion) {
    InterruptedPublication publication;
    ExclusivePublication::Callbacks stopping;
    stopping.hook = [](const std::string& phase) {
        if (phase == "complete")
            throw ServiceError("stop");
    };
    EXPECT_THROW(ExclusivePublication(publication.root, stopping)
                     .run([](const std::string&, const std::string&) {}),
                 ServiceError);
    ::chmod(publication.published.c_str(), 0700 | 0050);
    // The mode becomes 0750, and a chmod moves the change time in any case, so the version of the
    // top folder no longer fits. The refusal names the folder itself and none of the items within.
    EXPECT_EQ(publication.resumed(), publicationRefusal + publication.published);
    // The staged tree must outlive a refusal at this stage, because the published copy is no
    // longer known to be intact.
    EXPECT_TRUE(exists(publication.staged));
}

// Rewrites the current journal of an interrupted run into the older text form, so the text
// describes progress that really is on disk, then resumes from it.
TEST(ExclusivePublication, FinishesARootAnEarlierVersionJournaledAsText) {
    InterruptedPublication publication;
    // The same progress in the earlier text journal: no versions, only what was created.
    std::string text;
    std::istringstream lines(contents(publication.root + "/entries.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const auto step = json::decode<ExclusivePublication::Destination>(line);
        const std::string index = std::to_string(step.index);
        // The order of these tests matters. A step can carry an identity and a signature together,
        // so the signature is asked for first and gives "done"; an identity alone gives
        // "reserved". Item 3 could thus yield "pending 3", "reserved 3 2049:77" and "done 3".
        // Steps with none of the three add no line.
        if (step.note == "creating")
            text += "pending " + index + "\n";
        else if (step.signature)
            text += "done " + index + "\n";
        else if (step.identity)
            text += "reserved " + index + " " + *step.identity + "\n";
    }
    // The JSON lines must go, or the root would hold two journals and the resume would not show
    // that the text one is read.
    std::filesystem::remove(publication.root + "/entries.jsonl");
    writeFile(publication.root + "/journal.txt", text);
    // An empty string means the run finished without a refusal.
    EXPECT_EQ(publication.resumed(), "");
    EXPECT_EQ(contents(publication.published + "/sub/data"), std::string(3 * 1048576 + 1, 'd'));
    EXPECT_EQ(contents(publication.published + "/a"), "a");
    EXPECT_EQ(std::filesystem::read_symlink(publication.published + "/link"), "sub/data");
    EXPECT_FALSE(exists(publication.root));
}

// Only a staged item of this job, apart from the source and the destination, is published item
// by item; and the top item is created only in the destination folder the plan recorded.
TEST(ExclusivePublication, PublishesOnlyAnOwnedStagingIntoTheRecordedFolder) {
    TemporaryFolder folder;
    makeFolder(folder / "checkpoints/JOB");
    // Exists before the publication is constructed, so that the plan has a destination folder to
    // record.
    makeFolder(folder / "out");
    const std::string root = ExclusivePublication::rootFor(folder / "checkpoints/JOB", "src");
    // A name that passes: it carries JOB, the name of the checkpoint folder the root lies in, and
    // ends in ".partial". The first two cases each break one of these parts.
    const std::string owned = folder / ".tarnquill-JOB-k.tree.partial";
    makeFolder(owned);
    writeFile(owned + "/a", "a");
    const std::string refused = "Exclusive publication requires a separate owned staging item";
    struct Case {
        const char* name;
        std::string source, from, destination;
    } cases[] = {
        {"another job's staging", "src", folder / ".tarnquill-OTHER-k.tree.partial",
         folder / "out/item"},
        {"no partial suffix", "src", folder / ".tarnquill-JOB-k.tree", folder / "out/item"},
        {"the source itself", owned, owned, folder / "out/item"},
        {"the destination itself", "src", owned, owned},
        {"a destination inside it", "src", owned, owned + "/inner"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(messageOf([&] {
                      // Construction alone must refuse; no run is started. As no root is left
                      // behind, the cases can share one root path.
                      ExclusivePublication(root, item.source, item.from, item.destination, {});
                  }),
                  refused)
            << item.name;
        EXPECT_FALSE(exists(root)) << item.name;
    }

    // The destination folder is swapped for another of the same name before the run.
    ExclusivePublication(root, "src", owned, folder / "out/item", {});
    // The original folder lives on under another name while its successor is made, so the two
    // cannot share an inode number. The path is unchanged and only the identity tells them apart.
    std::filesystem::rename(folder / "out", folder / "moved");
    makeFolder(folder / "out");
    EXPECT_EQ(messageOf([&] {
                  ExclusivePublication(root, {}).run([](const std::string&, const std::string&) {});
              }),
              std::string("An interrupted publication item changed or is unowned. It has been "
                          "left untouched: ") +
                  (folder / "out"));
    // Neither the impostor nor the recorded folder, now found under its new name, receives the
    // item.
    EXPECT_FALSE(exists(folder / "out/item"));
    EXPECT_FALSE(exists(folder / "moved/item"));
    // The staged item is kept whole, so the refusal costs nothing that could not be published
    // later.
    EXPECT_EQ(contents(owned + "/a"), "a");
}

// A recovery root is resumed only as the publication it records: of the same source, staged item
// and destination when the engine names them, and under its own item's name.
TEST(ExclusivePublication, ResumesOnlyTheRootOfItsOwnItem) {
    InterruptedPublication publication;
    const std::string mismatch = "The exclusive publication record does not match this transfer";
    const std::string& root = publication.root;
    struct Case {
        const char* name;
        std::string source, from, destination;
    } cases[] = {
        {"another source", "other", publication.staged, publication.published},
        {"another staged item", "source", publication.staged + "2", publication.published},
        {"another destination", "source", publication.staged, publication.published + "2"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(messageOf([&] {
                      ExclusivePublication(root, item.source, item.from, item.destination, {});
                  }),
                  mismatch)
            << item.name;
    // Gives the name the same job folder would use for a different item. The record inside the
    // renamed root is untouched, so the mismatch lies solely between the folder's name and its
    // contents.
    const std::string renamed =
        ExclusivePublication::rootFor(Checkpoint::parentPath(root), "another item");
    std::filesystem::rename(root, renamed);
    EXPECT_EQ(messageOf([&] { ExclusivePublication(renamed, {}); }), mismatch);
    std::filesystem::rename(renamed, root);
    // With the name restored and the arguments equal to the record, the long form of the
    // constructor resumes the existing root instead of refusing it or starting over.
    ExclusivePublication(root, "source", publication.staged, publication.published, {})
        .run([](const std::string&, const std::string&) {});
    EXPECT_EQ(contents(publication.published + "/sub/data"), std::string(3 * 1048576 + 1, 'd'));
    EXPECT_FALSE(exists(root));
}

// Replacement records earlier versions left (the previous destination pinned by a content proof
// alone; then a record with its own container path, a content proof of the staged copy and
// flags for its steps) cannot be carried on from; each is refused with a sentence and left as it
// was. A damaged record is refused by the decoder.
TEST(ReplacementPublication, RefusesRecordsOfEarlierLayoutsAndKeepsThem) {
    TemporaryFolder folder;
    const std::string record = folder / "key.replacement.json";
    // The fields both layouts have in common; every entry below adds its own remaining fields and
    // the closing brace.
    const std::string head =
        R"({"source":"/s/item","staging":"/t/.tarnquill-J-k.tree.partial","destination":"/t/item",)"
        R"("container":"/t/.tarnquill-J-k.replaced.partial","backup":"/t/.tarnquill-J-k.replaced.)"
        R"(partial/item","originalTree":"a","stagingTree":"b",)";
    const std::string layouts[] = {
        head + R"("original":{"file":"k.original.proof.json","hash":"c"},)"
               R"("staged":{"file":"k.staging.proof.json","hash":"d"},"previous":true})",
        head + R"("original":{"source":"/t/item","destination":"/t/.tarnquill-J-k.replaced.)"
               R"(partial/item","entries":[]},"oldDataFile":"x.atomic-old.json",)"
               R"("oldDataHash":"e","staged":{"file":"k.staging.proof.json","hash":"d"},)"
               R"("containerIdentity":"1:2","previous":true,"cleanup":true})"};
    for (const std::string& earlier : layouts) {
        writeFile(record, earlier);
        try {
            // An empty plan asks the constructor to open the record already on disk instead of
            // writing a new one.
            ReplacementPublication(folder.path(), record, std::nullopt, {});
            // Without this line a constructor that accepted the record would let the test pass in
            // silence.
            ADD_FAILURE() << "the earlier record was opened: " << earlier;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.message(),
                      "The replacement recovery record was written by an earlier version and "
                      "cannot be resumed. The previous destination, its backup and the new item "
                      "have been left untouched: " +
                          record);
        }
        // Compares the whole text, so even a rewrite in another format or with added fields would
        // count as a change.
        EXPECT_EQ(contents(record), earlier);
    }
    // Fits neither earlier layout: "original" is an array where those have an object, and the
    // other fields are absent. The failure is a JsonError, not the ServiceError of a recognised
    // older record.
    writeFile(record, R"({"source":"/s/item","original":[]})");
    EXPECT_THROW(ReplacementPublication(folder.path(), record, std::nullopt, {}), json::JsonError);
}

// A replacement record names only this job's own staging and backup beside the destination;
// anything else is refused before a record is written, and a backup container is reserved
// exclusively.
TEST(ReplacementPublication, RecordsOnlyTheJobsOwnNamesBesideTheDestination) {
    TemporaryFolder folder;
    const std::string checkpoint = folder / "JOB", target = folder / "t";
    makeFolder(checkpoint);
    makeFolder(target + "/item");
    writeFile(target + "/item/a", "old");
    // Serves in two forms: used as the backup path itself it is a sibling beside the destination,
    // and with "/item" after it a container holding the item under the destination's own name.
    const std::string sibling = target + "/.tarnquill-JOB-k.replaced.partial";
    const auto planFor = [&](const std::string& backup) {
        ReplacementPublication::Plan plan;
        plan.source = folder / "s/item";
        plan.staging = target + "/.tarnquill-JOB-k.tree.partial";
        plan.destination = target + "/item";
        plan.backup = backup;
        plan.backupID = Uuid::random();
        // Reads the destination from disk, so target/item must exist before planFor is called.
        plan.original = TransferSourceRemoval::capture(plan.destination, backup, true);
        plan.originalTree = "a";
        plan.stagingTree = "b";
        return plan;
    };
    const std::string record = checkpoint + "/k.replacement.json";
    const std::string invalid = "The replacement staging/backup record is invalid";
    struct Case {
        const char* name;
        // A change may set one field or replace the whole plan; the second form is for backup
        // paths, because the captured record also carries the backup path and both have to agree.
        std::function<void(ReplacementPublication::Plan&)> change;
        std::string message;
    } cases[] = {
        {"a sibling in another folder",
         [&](auto& p) { p = planFor(folder / ".tarnquill-JOB-k.replaced.partial"); }, invalid},
        {"another job's backup",
         [&](auto& p) { p = planFor(target + "/.tarnquill-OTHER-k.replaced.partial"); }, invalid},
        {"a container holding another name", [&](auto& p) { p = planFor(sibling + "/other"); },
         invalid},
        {"another job's staging", [](auto& p) { p.staging = "/t/.tarnquill-OTHER-k.tree.partial"; },
         invalid},
        {"the source as its own staging", [](auto& p) { p.staging = p.source; }, invalid},
        {"a sibling with a container identity", [](auto& p) { p.backupContainerIdentity = "1:2"; },
         "The sibling backup cannot use a container identity"},
        {"an unknown staging disposition", [](auto& p) { p.stagingDisposition = "kept"; },
         "The cancelled staging disposition is invalid"},
    };
    for (const auto& item : cases) {
        // Starts from a valid sibling plan, so the one change is the sole ground for the refusal
        // that follows.
        auto plan = planFor(sibling);
        item.change(plan);
        EXPECT_EQ(messageOf([&] { ReplacementPublication(checkpoint, record, plan, {}); }),
                  item.message)
            << item.name;
        EXPECT_FALSE(exists(record)) << item.name;
    }

    // A container is reserved exclusively: an occupied name stops it with everything kept.
    makeFolder(sibling);
    writeFile(sibling + "/theirs", "x");
    // Errno 17 is EEXIST on Linux. Reserving demands that the folder be newly made, so an occupied
    // name fails instead of being shared.
    EXPECT_EQ(messageOf([&] {
                  ReplacementPublication(checkpoint, record, planFor(sibling + "/item"), {});
              }),
              "Cannot reserve the backup container exclusively (errno 17). Existing items have "
              "been kept: " +
                  sibling);
    EXPECT_EQ(contents(sibling + "/theirs"), "x");
    // So does an empty one, as a crash before its identity was recorded leaves it: nothing
    // tells it from a folder someone else made there.
    std::filesystem::remove(sibling + "/theirs");
    // Drops whatever record the refused attempt may have left, so the next constructor starts
    // afresh; remove() just returns false when there is none.
    std::filesystem::remove(record);
    EXPECT_EQ(messageOf([&] {
                  ReplacementPublication(checkpoint, record, planFor(sibling + "/item"), {});
              }),
              "Cannot reserve the backup container exclusively (errno 17). Existing items have "
              "been kept: " +
                  sibling);
    EXPECT_TRUE(std::filesystem::is_directory(sibling));
    // Frees the name, without which the successful reservation below would be refused like the two
    // before it.
    std::filesystem::remove_all(sibling);
    std::filesystem::remove(record);
    std::vector<std::string> phases;
    ReplacementPublication::Callbacks callbacks;
    callbacks.hook = [&](const std::string& phase) { phases.push_back(phase); };
    // Construction does the reserving, so the hook has to be set beforehand and the phases are
    // complete once this line is done.
    const ReplacementPublication reserved(checkpoint, record, planFor(sibling + "/item"),
                                          callbacks);
    // Fatal if empty, because the comparison at the end would also hold between two absent
    // identities and prove nothing.
    ASSERT_TRUE(reserved.plan().backupContainerIdentity);
    EXPECT_TRUE(std::filesystem::is_directory(sibling));
    EXPECT_EQ(phases, std::vector<std::string>{"backupContainerCreated"});
    // Reopened from the record alone, with the same container.
    const ReplacementPublication reopened(checkpoint, record, std::nullopt, {});
    // The plan is not passed this time, so an equal identity shows that it was written to the
    // record and that the existing container was accepted, not reserved anew.
    EXPECT_EQ(reopened.plan().backupContainerIdentity, reserved.plan().backupContainerIdentity);
}

// A cancellation restored the previous destination itself only when both nested moves renamed
// it. A copy made once the previous destination was removed can be given its freed inode number
// (ext4 hands out the lowest free one), which alone must not pass for the item.
struct Restored {
    const char* name;
    const char* backup;   // the identity of the backup the restore took
    const char* restored; // the identity of the restored item, when known
    bool itself;
};

class RestoredItems : public ::testing::TestWithParam<Restored> {};

TEST_P(RestoredItems, AreThePreviousDestinationOnlyWhenRenamedOutAndBack) {
    const Restored& restored = GetParam();
    // Sets the two fields the decision is tested on and leaves the others of the entry at their
    // defaults.
    const auto entry = [](const char* path, const char* identity) {
        TransferSourceRemoval::Entry entry;
        entry.path = path;
        entry.identity = identity;
        return entry;
    };
    ReplacementPublication::Plan plan;
    plan.original.entries.push_back(entry("/target/item", "2049:10"));
    plan.restoreSource.emplace();
    plan.restoreSource->entries.push_back(entry("/target/backup", restored.backup));
    // A null pointer has to become an empty optional here, since building a std::string from null
    // is undefined.
    const auto identity =
        restored.restored ? std::optional<std::string>(restored.restored) : std::nullopt;
    // The original was 2049:10. A backup of 2049:20 means the way out was a copy, so a restored
    // 2049:10 is a reused number and the answer is false; 2049:10 in both places gives true.
    EXPECT_EQ(plan.restoredItself(identity), restored.itself);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RestoredItems,
    ::testing::Values(Restored{"RenamedOutAndBack", "2049:10", "2049:10", true},
                      Restored{"CopiedBackFromTheRenamedItem", "2049:10", "2049:30", false},
                      Restored{"RenamedBackFromACopy", "2049:20", "2049:20", false},
                      Restored{"CopiedBackOntoTheFreedNumber", "2049:20", "2049:10", false},
                      Restored{"OfUnknownIdentity", "2049:10", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ferrowin
