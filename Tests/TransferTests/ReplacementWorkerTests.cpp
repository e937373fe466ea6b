// Replacing an existing destination through the real worker: by the atomic swap, and with the
// swap, the exclusive rename and the hard link refused (as on a volume without them) through the
// backup and the item-by-item publication. A failure or a real SIGKILL at each phase is followed
// by a new run or by the cancellation run: either way the destination ends holding the new item
// or the previous one exactly as it was, never neither.

#include "ProbeRun.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

constexpr const char* replaceWarning =
    "This volume cannot replace items atomically. The previous destination is backed up until "
    "the new copy is verified. Cancel restores it before backup cleanup begins; afterward the "
    "accepted replacement finishes safely.";
constexpr const char* lateWarning = "Cancellation arrived after replacement was already "
                                    "committed. This replacement will finish safely.";
constexpr const char* noAtomics = "exchange,exclusive,link";

// Whether the volume moves items only by copying them (it cannot rename without replacing).
bool copiesItems(const char* unsupported) {
    return unsupported && std::string_view(unsupported).find("exclusive") != std::string_view::npos;
}

// The destination's whole tree, and the identity of its root: a restored item is the same one.
struct Snapshot {
    std::map<std::string, ItemDescription> tree;
    std::string identity;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
    return {describeTree(path), entryIdentity(path)};
}

class Replacement : public ProbeJobs {
protected:
    void TearDown() override {
        ProbeJobs::TearDown();
        ::unsetenv("TARNQUILL_TEST_UNSUPPORTED_RENAME");
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        ::unsetenv("TARNQUILL_TEST_REMOTE_VOLUME");
    }

    // A new and a previous "item" of the same kind, with different content.
    void makeItems(bool tree) {
        if (!tree) {
            writePattern(source + "/item", 1048576 + 7, 1); // two blocks of published data
            writePattern(target + "/item", 65536 + 3, 2);
            return;
        }
        makeFolder(source + "/item/sub");
        writeFile(source + "/item/a.txt", "new a");
        writePattern(source + "/item/sub/b.bin", 1048576 + 5, 3);
        ::symlink("a.txt", (source + "/item/link").c_str());
        makeFolder(target + "/item/old");
        writeFile(target + "/item/old/c.txt", "old c");
        writeFile(target + "/item/a.txt", "old a");
        ::chmod((target + "/item").c_str(), 0750);
    }

    Job job() const { return boundJob(OperationKind::copy, {source + "/item"}, target); }

    WorkerEvent run(const Job& job) {
        return ProbeJobs::run(job, {{"replace", std::nullopt, true}});
    }

    std::vector<std::string> leftRecords(const Job& job) const {
        std::vector<std::string> names;
        const std::string checkpoint = folder / "checkpoints" + "/" + job.id.text();
        if (present(checkpoint))
            for (const auto& entry : std::filesystem::directory_iterator(checkpoint)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(".replacement.json") || name.ends_with(".proof.json") ||
                    name.ends_with(".atomic-old.json") || name.ends_with(".links.json") ||
                    name.ends_with(".cleanup.json") || name.ends_with(".exclusive-publication") ||
                    name.ends_with(".publication.json"))
                    names.push_back(name);
            }
        return names;
    }
};

struct Road {
    const char* name;
    bool tree;
    const char* unsupported; // nothing: the volume swaps
    bool remote = false;     // the volume is not local: the backup lies in a container
};

class ReplacementRoads : public Replacement, public ::testing::WithParamInterface<Road> {};

TEST_P(ReplacementRoads, PutTheNewItemInPlaceAndRemoveTheProvedPreviousOne) {
    const Road& road = GetParam();
    makeItems(road.tree);
    if (road.unsupported)
        ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", road.unsupported, 1);
    if (road.remote)
        ::setenv("TARNQUILL_TEST_REMOTE_VOLUME", "1", 1);
    const Snapshot fresh = snapshot(source + "/item");
    const Job replacing = job();
    const WorkerEvent done = run(replacing);
    ASSERT_EQ(done.kind, EventKind::completed) << done.message.value_or("");
    EXPECT_EQ(describeTree(target + "/item"), fresh.tree);
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(leftRecords(replacing), IsEmpty());
    EXPECT_EQ(done.job->replacementApproved, true);
    ASSERT_EQ(done.job->results.size(), 1u);
    EXPECT_EQ(done.job->results[0].replacedExisting, true);
    EXPECT_EQ(std::count(done.job->warnings.begin(), done.job->warnings.end(), replaceWarning),
              road.unsupported ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ReplacementRoads,
    ::testing::Values(Road{"SwappedFile", false, nullptr}, Road{"SwappedFolder", true, nullptr},
                      Road{"BackedUpFile", false, noAtomics},
                      Road{"BackedUpFolder", true, noAtomics},
                      Road{"BackedUpFolderRenamedExclusively", true, "exchange"},
                      Road{"BackedUpFileInAContainer", false, noAtomics, true},
                      Road{"BackedUpFolderInAContainer", true, noAtomics, true},
                      Road{"BackedUpFolderRenamedIntoAContainer", true, "exchange", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct Stop {
    const char* phase;
    bool tree;
    const char* unsupported;
    bool committed;      // the replacement is past the point a cancel undoes
    bool remote = false; // the volume is not local: the backup lies in a container
};

class ReplacementStops : public Replacement, public ::testing::WithParamInterface<Stop> {
protected:
    // Stops the first run at the phase ("kill" or "fail"); the next run resumes or cancels.
    void stopThen(const std::string& how, bool cancel) {
        const Stop& stop = GetParam();
        makeItems(stop.tree);
        if (stop.unsupported)
            ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", stop.unsupported, 1);
        if (stop.remote)
            ::setenv("TARNQUILL_TEST_REMOTE_VOLUME", "1", 1);
        const Snapshot fresh = snapshot(source + "/item");
        const Snapshot previous = snapshot(target + "/item");
        Job replacing = job();
        ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (how + ":" + stop.phase).c_str(), 1);
        const WorkerEvent stopped = run(replacing);
        ASSERT_NE(stopped.kind, EventKind::completed) << "the phase was never reached";
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");

        replacing.rollbackRequested = cancel;
        const WorkerEvent ended = run(replacing);
        ASSERT_EQ(ended.kind, cancel ? EventKind::cancelled : EventKind::completed)
            << ended.message.value_or("");
        if (cancel && !stop.committed) {
            // Without exclusive rename the backup and its restore are copies: the previous item
            // comes back byte for byte, as a new item.
            if (copiesItems(stop.unsupported)) {
                EXPECT_EQ(describeTree(target + "/item"), previous.tree);
            } else {
                EXPECT_EQ(snapshot(target + "/item"), previous);
            }
            EXPECT_THAT(ended.job->warnings, Not(Contains(std::string(lateWarning))));
        } else {
            EXPECT_EQ(describeTree(target + "/item"), fresh.tree);
        }
        if (cancel && stop.committed) {
            EXPECT_THAT(ended.job->warnings, Contains(std::string(lateWarning)));
        }
        if (stop.unsupported) {
            EXPECT_THAT(stagingNames(target), IsEmpty());
        }
        if (!cancel) {
            EXPECT_THAT(leftRecords(replacing), IsEmpty());
        }
    }
};

TEST_P(ReplacementStops, AKilledWorkerIsUndoneByTheCancellation) {
    stopThen("kill", true);
}
TEST_P(ReplacementStops, AFailedPhaseIsFinishedByTheNextRun) {
    stopThen("fail", false);
}

// The long steps (the copy into place, the backup, the publication, the backup cleanup) also
// end by SIGKILL in the middle and are finished by the next run.
class ReplacementKills : public ReplacementStops {};

TEST_P(ReplacementKills, AKilledWorkerIsFinishedByTheNextRun) {
    stopThen("kill", false);
}

std::string stopName(const ::testing::TestParamInfo<Stop>& info) {
    std::string name = info.param.phase;
    name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    return name + (info.param.tree ? "Folder" : "File") +
           (info.param.unsupported ? "Backup" : "Swap");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ReplacementStops,
    ::testing::Values(
        Stop{"recorded", true, nullptr, false}, Stop{"changed", true, nullptr, true},
        Stop{"committed", false, nullptr, true}, Stop{"atomicCleanup", true, nullptr, true},
        Stop{"prepare", true, noAtomics, false},
        Stop{"backupContainerCreated", true, noAtomics, false, true},
        Stop{"backup", true, noAtomics, false}, Stop{"reserved", true, noAtomics, false},
        Stop{"data", true, noAtomics, false}, Stop{"complete", true, noAtomics, false},
        Stop{"publish", true, noAtomics, false}, Stop{"cleanup", true, noAtomics, true},
        Stop{"backupContainerRemoved", true, noAtomics, true, true},
        Stop{"data", false, noAtomics, false}, Stop{"publish", false, noAtomics, false}),
    stopName);

INSTANTIATE_TEST_SUITE_P(LongSteps, ReplacementKills,
                         ::testing::Values(Stop{"changed", true, nullptr, true},
                                           Stop{"backup", true, noAtomics, false},
                                           Stop{"data", true, noAtomics, false},
                                           Stop{"data", false, noAtomics, false},
                                           Stop{"publish", true, noAtomics, false},
                                           Stop{"cleanup", true, noAtomics, true}),
                         stopName);

// On a local volume the backup is the job's own name beside the destination; where the volume
// is not local that name is a private container holding the destination's own name. Either way
// it is made by a nested job of its own under "replacement-backups" in the job's folder.
class BackupForms : public Replacement, public ::testing::WithParamInterface<bool> {};

TEST_P(BackupForms, TheBackupIsTheJobsOwnNameOrAContainerOfIt) {
    const bool remote = GetParam();
    makeItems(true);
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", "exchange", 1);
    if (remote)
        ::setenv("TARNQUILL_TEST_REMOTE_VOLUME", "1", 1);
    const Snapshot previous = snapshot(target + "/item");
    const Job replacing = job();
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "fail:backup", 1);
    ASSERT_NE(run(replacing).kind, EventKind::completed) << "the phase was never reached";
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const std::string name = target + "/.tarnquill-" + replacing.id.text() + "-" +
                             NativeTransfer::key(source + "/item").substr(0, 20) +
                             ".replaced.partial";
    EXPECT_EQ(snapshot(remote ? name + "/item" : name), previous);
    const std::string nested =
        folder / "checkpoints" + "/" + replacing.id.text() + "/replacement-backups";
    ASSERT_TRUE(present(nested));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested),
                            std::filesystem::directory_iterator()),
              1);
    const WorkerEvent done = run(replacing);
    ASSERT_EQ(done.kind, EventKind::completed) << done.message.value_or("");
    EXPECT_FALSE(present(name));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, BackupForms, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "NotLocal" : "Local");
});

// Another item under the backup's name is left alone, and so is the previous destination.
TEST_F(Replacement, AnOccupiedBackupNameStopsTheReplacementWithEverythingKept) {
    makeItems(false);
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", "exchange", 1);
    const Snapshot previous = snapshot(target + "/item");
    const Job replacing = job();
    const std::string name = target + "/.tarnquill-" + replacing.id.text() + "-" +
                             NativeTransfer::key(source + "/item").substr(0, 20) +
                             ".replaced.partial";
    writeFile(name, "theirs");
    const WorkerEvent stopped = run(replacing);
    EXPECT_NE(stopped.kind, EventKind::completed);
    EXPECT_THAT(stopped.message.value_or(""),
                ::testing::HasSubstr("The replacement backup name is occupied"));
    EXPECT_EQ(snapshot(target + "/item"), previous);
    EXPECT_EQ(readFile(name), "theirs");
}

// Where the volume cannot rename without replacing, the nested jobs copy: the backup job copies
// the previous destination into its backup and removes it as proved, and a cancel's restore job
// copies it back. A SIGKILL inside either nested job is settled from that job's own folder: the
// next run finishes the replacement, a cancel lets the backup job finish and restores, and
// nothing of the job's is left beside the destination — also when the kill came before anything
// was at the backup path, with the nested copy already in the folder (or the container).
struct NestedStop {
    const char* phase;
    bool remote;
};

std::string nestedName(const ::testing::TestParamInfo<NestedStop>& info) {
    std::string name;
    for (const char* at = info.param.phase; *at; ++at)
        if (*at == '@')
            name += "Again";
        else if (std::isalnum(static_cast<unsigned char>(*at)))
            name += name.empty() ? char(std::toupper(static_cast<unsigned char>(*at))) : *at;
    return name + (info.param.remote ? "InAContainer" : "Beside");
}

class NestedBackupStops : public Replacement, public ::testing::WithParamInterface<NestedStop> {
protected:
    void killThen(bool cancel) {
        const NestedStop& stop = GetParam();
        makeItems(true);
        ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", noAtomics, 1);
        if (stop.remote)
            ::setenv("TARNQUILL_TEST_REMOTE_VOLUME", "1", 1);
        const Snapshot fresh = snapshot(source + "/item");
        const Snapshot previous = snapshot(target + "/item");
        Job replacing = job();
        ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (std::string("kill:") + stop.phase).c_str(), 1);
        ASSERT_NE(run(replacing).kind, EventKind::completed) << "the phase was never reached";
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        replacing.rollbackRequested = cancel;
        const WorkerEvent ended = run(replacing);
        ASSERT_EQ(ended.kind, cancel ? EventKind::cancelled : EventKind::completed)
            << ended.message.value_or("");
        EXPECT_EQ(describeTree(target + "/item"), cancel ? previous.tree : fresh.tree);
        EXPECT_THAT(stagingNames(target), IsEmpty());
        if (!cancel) {
            EXPECT_THAT(leftRecords(replacing), IsEmpty());
        }
    }
};

TEST_P(NestedBackupStops, AreFinishedByTheNextRun) {
    killThen(false);
}
TEST_P(NestedBackupStops, AreUndoneByTheCancellation) {
    killThen(true);
}

INSTANTIATE_TEST_SUITE_P(Steps, NestedBackupStops,
                         ::testing::Values(NestedStop{"backupJob.recorded", false},
                                           NestedStop{"backupJob.recorded@2", false},
                                           NestedStop{"backupJob.recorded@2", true},
                                           NestedStop{"backupJob.data", false},
                                           NestedStop{"backupJob.data", true},
                                           NestedStop{"backupJob.originalRemoved", false},
                                           NestedStop{"backupJob.originalRemoved", true}),
                         nestedName);

// A cancellation killed inside its nested restore job is resumed by the next cancellation,
// which ends with the previous destination back byte for byte.
class NestedRestoreStops : public Replacement, public ::testing::WithParamInterface<NestedStop> {};

TEST_P(NestedRestoreStops, AreFinishedByTheNextCancellation) {
    const NestedStop& stop = GetParam();
    makeItems(true);
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", noAtomics, 1);
    if (stop.remote)
        ::setenv("TARNQUILL_TEST_REMOTE_VOLUME", "1", 1);
    const Snapshot previous = snapshot(target + "/item");
    Job replacing = job();
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:publish", 1);
    ASSERT_NE(run(replacing).kind, EventKind::completed) << "the replacement never published";
    replacing.rollbackRequested = true;
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (std::string("kill:") + stop.phase).c_str(), 1);
    ASSERT_NE(run(replacing).kind, EventKind::cancelled) << "the phase was never reached";
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const WorkerEvent ended = run(replacing);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_EQ(describeTree(target + "/item"), previous.tree);
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(ended.job->warnings, Not(Contains(std::string(lateWarning))));
}

INSTANTIATE_TEST_SUITE_P(Steps, NestedRestoreStops,
                         ::testing::Values(NestedStop{"restoreJob.recorded", false},
                                           NestedStop{"restoreJob.data", false},
                                           NestedStop{"restoreJob.data", true},
                                           NestedStop{"restoreJob.originalRemoved", false},
                                           NestedStop{"restoreJob.originalRemoved", true}),
                         nestedName);

// A previous destination holding two names of one file: removing one name moves the other's
// status-change time, so both roads remove such names under a journal. A SIGKILL as a name is
// announced or right after it went is settled from that journal by the next run, which then
// finishes with nothing of the previous item, its proof or its journals left.
struct LinkedStop {
    const char* name;
    const char* unsupported;
    const char* phase;
};

class HardLinkedPrevious : public Replacement, public ::testing::WithParamInterface<LinkedStop> {};

TEST_P(HardLinkedPrevious, IsRemovedUnderItsJournalAcrossAKill) {
    const LinkedStop& stop = GetParam();
    makeItems(true);
    ASSERT_EQ(::link((target + "/item/a.txt").c_str(), (target + "/item/old/a-again.txt").c_str()),
              0);
    if (stop.unsupported)
        ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", stop.unsupported, 1);
    const Snapshot fresh = snapshot(source + "/item");
    const Job replacing = job();
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (std::string("kill:") + stop.phase).c_str(), 1);
    ASSERT_NE(run(replacing).kind, EventKind::completed) << "the phase was never reached";
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const WorkerEvent ended = run(replacing);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    EXPECT_EQ(describeTree(target + "/item"), fresh.tree);
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(leftRecords(replacing), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, HardLinkedPrevious,
    ::testing::Values(LinkedStop{"SwapIntent", nullptr, "atomicHardLinkIntent"},
                      LinkedStop{"SwapUnlinked", nullptr, "atomicHardLinkUnlinked"},
                      LinkedStop{"BackupIntent", "exchange", "backupHardLinkIntent"},
                      LinkedStop{"BackupUnlinked", "exchange", "backupHardLinkUnlinked"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without exclusive rename or links, a new folder is published item by item; a kill in the
// middle leaves a journal the next run finishes from.
TEST_F(Replacement, AFolderIsPublishedItemByItemWhereTheVolumeCannotRenameExclusively) {
    makeItems(true);
    std::filesystem::remove_all(target + "/item");
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", "exclusive,link", 1);
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:data", 1);
    const Job copying = job();
    ASSERT_NE(run(copying).kind, EventKind::completed);
    EXPECT_TRUE(present(target + "/item/a.txt"));
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const WorkerEvent done = run(copying);
    ASSERT_EQ(done.kind, EventKind::completed) << done.message.value_or("");
    EXPECT_EQ(describeTree(target + "/item"), describeTree(source + "/item"));
    EXPECT_THAT(done.job->warnings,
                Contains(std::string("This volume cannot publish transfers atomically. "
                                     "Destination items can be visible while copying; originals "
                                     "are kept until the complete copy is verified.")));
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(leftRecords(copying), IsEmpty());
}

// Cancelling while the new copy is still being made (the user had answered "replace"): the
// previous destination was never touched.
TEST_F(Replacement, ACancelAfterApprovalKeepsThePreviousDestination) {
    writePattern(source + "/item", 32 * 1048576, 4);
    writePattern(target + "/item", 1048576, 5);
    const Snapshot previous = snapshot(target + "/item");
    Job replacing = job();
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "20000", 1);
    {
        ProbeRun probe(folder.path(), replacing, {{"replace", std::nullopt, true}});
        ASSERT_TRUE(probe.progressPast(2 * 1048576));
        ASSERT_TRUE(probe.signalWorker(SIGUSR1));
        EXPECT_NE(probe.finish(), 0);
    }
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    replacing.rollbackRequested = true;
    const WorkerEvent ended = run(replacing);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_EQ(snapshot(target + "/item"), previous);
    EXPECT_THAT(ended.job->results, IsEmpty());
}

// The previous destination is pinned item by item when the user approves: a member whose
// permissions change while the new copy is still being made (which neither its size nor its
// times of modification show) stops the replacement before anything moves.
class ChangedAfterApproval : public Replacement,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ChangedAfterApproval, LeavesThePreviousDestinationUntouched) {
    makeItems(true);
    writePattern(source + "/item/big.bin", 16 * 1048576, 6);
    if (GetParam())
        ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", GetParam(), 1);
    const Job replacing = job();
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "20000", 1);
    ProbeRun probe(folder.path(), replacing, {{"replace", std::nullopt, true}});
    ASSERT_TRUE(probe.progressPast(2 * 1048576));
    const std::string member = target + "/item/old/c.txt";
    ASSERT_EQ(::chmod(member.c_str(), 0600), 0);
    const Snapshot changed = snapshot(target + "/item");
    probe.finish();
    ASSERT_FALSE(probe.events.empty());
    const WorkerEvent& ended = probe.last();
    EXPECT_NE(ended.kind, EventKind::completed);
    EXPECT_THAT(ended.message.value_or(""), ::testing::HasSubstr(member));
    EXPECT_EQ(snapshot(target + "/item"), changed);
    EXPECT_THAT(stagingNames(target), Not(Contains(::testing::HasSubstr(".replaced.partial"))));
}

INSTANTIATE_TEST_SUITE_P(Volumes, ChangedAfterApproval, ::testing::Values(nullptr, noAtomics),
                         [](const auto& info) {
                             return std::string(info.param ? "BackedUp" : "Swapped");
                         });

// A move that replaces an item on a volume without the swap copies (its source stays until the
// replacement is done); the copy is published by renaming it onto the freed name. Cancelling
// after that publication renames the copy back off the destination, removes it as a proved
// duplicate of the source and restores the previous item: the source and the previous
// destination end exactly as they were.
class MoveReplacing : public Replacement, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveReplacing, ACancelMovesThePublishedItemBackAndRestoresThePreviousOne) {
    makeItems(GetParam());
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", "exchange", 1);
    const Snapshot moving = snapshot(source + "/item");
    const Snapshot previous = snapshot(target + "/item");
    Job replacing = boundJob(OperationKind::move, {source + "/item"}, target);
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:publish", 1);
    ASSERT_NE(run(replacing).kind, EventKind::completed) << "the phase was never reached";
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    ASSERT_EQ(describeTree(target + "/item"), moving.tree) << "the copy was not published";

    replacing.rollbackRequested = true;
    const WorkerEvent ended = run(replacing);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_EQ(snapshot(source + "/item"), moving);
    EXPECT_EQ(snapshot(target + "/item"), previous);
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(ended.job->results, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Items, MoveReplacing, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Folder" : "File");
});

// A move within a volume that can neither swap nor rename without replacing (as FAT) copies
// the moved item, replaces the previous destination through the backup and then removes the
// proved original.
class MoveReplacingByCopy : public Replacement, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveReplacingByCopy, PutsTheMovedItemInPlaceAndRemovesItsOriginal) {
    makeItems(GetParam());
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", noAtomics, 1);
    const Snapshot moving = snapshot(source + "/item");
    const Job replacing = boundJob(OperationKind::move, {source + "/item"}, target);
    const WorkerEvent done = run(replacing);
    ASSERT_EQ(done.kind, EventKind::completed) << done.message.value_or("");
    EXPECT_EQ(describeTree(target + "/item"), moving.tree);
    EXPECT_FALSE(present(source + "/item"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(leftRecords(replacing), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Items, MoveReplacingByCopy, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Folder" : "File");
});

// A cancel that arrives once the replacement is finished keeps the new item and says why.
class LateCancels : public Replacement, public ::testing::WithParamInterface<const char*> {};

TEST_P(LateCancels, KeepTheNewItemAndWarn) {
    writeFile(source + "/late.txt", "new");
    writeFile(target + "/late.txt", "old");
    if (GetParam())
        ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", GetParam(), 1);
    Job replacing = boundJob(OperationKind::copy, {source + "/late.txt"}, target);
    ASSERT_EQ(run(replacing).kind, EventKind::completed);
    replacing.rollbackRequested = true;
    const WorkerEvent ended = run(replacing);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_EQ(readFile(target + "/late.txt"), "new");
    EXPECT_THAT(ended.job->warnings, Contains(std::string(lateWarning)));
}

INSTANTIATE_TEST_SUITE_P(Volumes, LateCancels, ::testing::Values(nullptr, noAtomics),
                         [](const auto& info) {
                             return std::string(info.param ? "BackedUp" : "Swapped");
                         });

} // namespace
} // namespace ferrowin
