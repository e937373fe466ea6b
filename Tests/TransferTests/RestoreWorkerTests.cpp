// Undo through the real worker where putting back has to copy: across volumes (a tmpfs the test
// mounts) a worker killed once its copy back is committed is finished by a new run, and a cancel
// there takes the copy back; a move onto a volume that stores other modes (bindfs) comes back
// with the bits it had, or, where the former volume cannot keep them, with a warning naming it.
// And the records a run takes up again must still be its own: a permission origin of another
// item, and an item-by-item publication moved under another item's name, are refused.

#include "CrossVolume.hpp"
#include "ProbeRun.hpp"
#include "Publication/ExclusivePublication.hpp"
#include "Transfer/PermissionMappingJournal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace ferrowin {
namespace {

using ::testing::IsEmpty;
using namespace testing;

class RestoreWorker : public TwoVolumes {
protected:
    void SetUp() override {
        TwoVolumes::SetUp();
        ::setenv("TARNQUILL_STATE_DIR", checkpoints.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"TARNQUILL_STATE_DIR", "TARNQUILL_TEST_REPLACEMENT_HOOK",
                                 "TARNQUILL_TEST_UNSUPPORTED_RENAME", "TARNQUILL_TEST_SLOW_COPY",
                                 "TARNQUILL_TEST_DELAY_US"})
            ::unsetenv(name);
    }

    WorkerEvent run(const Job& job, const std::vector<ConflictReply>& replies = {}) {
        return lastEventOf(folder.path(), job, replies);
    }
    // The job's run killed (SIGKILL) at the first publication step of that name.
    void killedAt(const Job& job, const char* step) {
        ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (std::string("kill:") + step).c_str(), 1);
        const WorkerEvent stopped = run(job);
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        EXPECT_NE(stopped.kind, EventKind::completed);
    }
    // The undo of a finished move, as the application builds it.
    static Job undoOf(const Job& moved) {
        std::vector<std::string> places;
        for (const auto& pair : moved.results)
            places.push_back(pair.destination);
        Job undo = Job::make(OperationKind::restore, places, "");
        undo.results = moved.results;
        return undo;
    }
};

TEST_F(RestoreWorker, AnUndoKilledAfterItsCopyBackIsCommittedIsFinishedOrTakenBack) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run again");
        const std::string original = main + "/tree", moved = other() + "/tree";
        buildTree(original);
        writePattern(original + "/large.bin", 2 * 1048576 + 5, 4);
        const auto before = describeTree(original);
        const WorkerEvent move = run(boundJob(OperationKind::move, {original}, other()));
        ASSERT_EQ(move.kind, EventKind::completed) << move.message.value_or("");
        const auto away = describeTree(moved);

        Job undo = undoOf(*move.job);
        killedAt(undo, "committed");
        // Killed between the commit of the copy back and the removal: the item is in both places.
        ASSERT_TRUE(present(original));
        ASSERT_TRUE(present(moved));
        if (!cancel) {
            const WorkerEvent again = run(undo);
            ASSERT_EQ(again.kind, EventKind::completed) << again.message.value_or("");
            EXPECT_EQ(describeTree(original), before);
            EXPECT_FALSE(present(moved));
            ASSERT_EQ(again.job->results.size(), 1u);
            EXPECT_EQ(again.job->results[0].destination, original);
            std::filesystem::remove_all(original);
            continue;
        }
        undo.rollbackRequested = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const WorkerEvent cancelled = run(undo);
            ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
            EXPECT_THAT(cancelled.job->results, IsEmpty());
            EXPECT_THAT(cancelled.job->warnings, IsEmpty());
            EXPECT_FALSE(present(original));
            EXPECT_EQ(describeTree(moved), away);
            EXPECT_THAT(stagingNames(main), IsEmpty());
        }
        // Nothing was lost: a new undo puts the item back.
        const WorkerEvent later = run(undoOf(*move.job));
        ASSERT_EQ(later.kind, EventKind::completed) << later.message.value_or("");
        EXPECT_EQ(describeTree(original), before);
        std::filesystem::remove_all(original);
    }
}

// A cancel that finds the item partly removed from its current place finishes the put-back: its
// copy at the former place is proved whole, and that is where the item stays.
TEST_F(RestoreWorker, ACancelAfterTheRemovalBeganFinishesThePutBack) {
    const std::string original = main + "/many", moved = other() + "/many";
    makeFolder(original);
    for (int at = 0; at < 40; ++at)
        writeFile(original + "/item-" + std::to_string(at), std::to_string(at));
    const auto before = describeTree(original);
    const WorkerEvent move = run(boundJob(OperationKind::move, {original}, other()));
    ASSERT_EQ(move.kind, EventKind::completed) << move.message.value_or("");
    Job undo = undoOf(*move.job);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "40000", 1);
    {
        ProbeRun probe(folder.path(), undo, {});
        bool removing = false;
        while (!removing && probe.next())
            removing = present(original) && describeTree(moved).size() < before.size();
        ASSERT_TRUE(removing);
        ASSERT_TRUE(probe.signalWorker(SIGKILL));
        EXPECT_NE(probe.finish(), 0);
    }
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    ::unsetenv("TARNQUILL_TEST_DELAY_US");
    undo.rollbackRequested = true;
    const WorkerEvent cancelled = run(undo);
    ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
    EXPECT_EQ(describeTree(original), before);
    EXPECT_FALSE(present(moved));
    ASSERT_EQ(cancelled.job->results.size(), 1u);
    EXPECT_EQ(cancelled.job->results[0].destination, original);
}

// A FUSE volume over a folder of the main volume; unmounted at the end of the test.
class BindMount {
public:
    BindMount(const std::string& backing, const std::string& mounted, const std::string& options)
        : mounted_(mounted) {
        makeFolder(backing);
        makeFolder(mounted);
        ok_ = ::access("/usr/bin/bindfs", X_OK) == 0 &&
              std::system(("bindfs " + options + " " + backing + " " + mounted).c_str()) == 0;
    }
    ~BindMount() {
        if (ok_)
            (void)std::system(
                ("fusermount -u " + mounted_ + " 2>/dev/null || umount " + mounted_).c_str());
    }
    bool mounted() const { return ok_; }

private:
    std::string mounted_;
    bool ok_ = false;
};

constexpr const char* keepsOther =
    "This volume cannot keep the original permissions. The restored item keeps other "
    "permissions: ";

// Like an NTFS or FAT volume, bindfs here makes every item 0777 and ignores a change: the moved
// 0644 file differs, the difference is approved, the undo puts 0644 back, and the redo the
// approved 0777. Where the former volume turns every change into 0777, the undo finishes and
// names the item instead.
TEST_F(RestoreWorker, AnUndoneMoveGetsBackThePermissionsItHadBeforeTheApprovedDifference) {
    const BindMount forced(folder / "forced-backing", folder / "forced",
                           "--create-with-perms=a+rwx --chmod-ignore -o attr_timeout=0");
    if (!forced.mounted())
        GTEST_SKIP() << "bindfs cannot mount here (no FUSE)";
    const BindMount widening(folder / "widening-backing", folder / "widening",
                             "--chmod-filter=a+rwx -o attr_timeout=0");
    ASSERT_TRUE(widening.mounted());
    const ConflictReply approve{"useDestinationPermissions", std::nullopt, false};
    struct Case {
        const char* name;
        std::string from, backing;
        mode_t restored;
        bool warned;
    } cases[] = {{"to the main volume", main, main, 0644, false},
                 {"to a volume that widens every change", folder / "widening",
                  folder / "widening-backing", 0777, true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Made in the backing folder, so that it starts as 0644 on either volume.
        writeFile(item.backing + "/note.txt", "private");
        ASSERT_EQ(::chmod((item.backing + "/note.txt").c_str(), 0644), 0);
        const std::string original = item.from + "/note.txt";
        ASSERT_EQ(statusOf(original).st_mode & 07777, 0644u);
        const WorkerEvent move =
            run(boundJob(OperationKind::move, {original}, folder / "forced"), {approve});
        ASSERT_EQ(move.kind, EventKind::completed) << move.message.value_or("");
        ASSERT_EQ(statusOf(folder / "forced/note.txt").st_mode & 07777, 0777u);
        ASSERT_EQ(move.job->results.size(), 1u);
        ASSERT_TRUE(move.job->results[0].permissionMappingOrigin);

        const WorkerEvent undo = run(undoOf(*move.job));
        ASSERT_EQ(undo.kind, EventKind::completed) << undo.message.value_or("");
        EXPECT_EQ(statusOf(original).st_mode & 07777, item.restored);
        EXPECT_EQ(readFile(original), "private");
        EXPECT_FALSE(present(folder / "forced/note.txt"));
        if (item.warned) {
            EXPECT_THAT(undo.job->warnings, ::testing::Contains(keepsOther + original));
            continue;
        }
        EXPECT_THAT(undo.job->warnings, IsEmpty());
        // Redone, the move carries the approved bits again without asking (an unanswered
        // question would cancel it).
        const WorkerEvent redo = run(undoOf(*undo.job));
        ASSERT_EQ(redo.kind, EventKind::completed) << redo.message.value_or("");
        EXPECT_EQ(statusOf(folder / "forced/note.txt").st_mode & 07777, 0777u);
        EXPECT_FALSE(present(original));
        std::filesystem::remove(folder / "forced/note.txt");
    }
}

// Without the earlier move's copied-data journal the bits from before it cannot be proved: the
// undo stops with the reason once its copy is back, and its cancel takes that copy back, leaving
// the item whole where the move put it.
TEST_F(RestoreWorker, AnUndoWithoutTheMovesPermissionHistoryStopsAndIsCancelledCleanly) {
    const BindMount forced(folder / "forced-backing", folder / "forced",
                           "--create-with-perms=a+rwx --chmod-ignore -o attr_timeout=0");
    if (!forced.mounted())
        GTEST_SKIP() << "bindfs cannot mount here (no FUSE)";
    const std::string original = main + "/note.txt", moved = folder / "forced/note.txt";
    writeFile(original, "private");
    ASSERT_EQ(::chmod(original.c_str(), 0644), 0);
    const Job move = boundJob(OperationKind::move, {original}, folder / "forced");
    const ConflictReply approve{"useDestinationPermissions", std::nullopt, false};
    const WorkerEvent done = run(move, {approve});
    ASSERT_EQ(done.kind, EventKind::completed) << done.message.value_or("");
    ASSERT_EQ(::unlink((jobFolder(move) + "/copied-data.jsonl").c_str()), 0);

    Job undo = undoOf(*done.job);
    const WorkerEvent stopped = run(undo);
    ASSERT_EQ(stopped.kind, EventKind::error);
    EXPECT_THAT(stopped.message.value_or(""),
                ::testing::HasSubstr("The original move's permission history is unavailable"));
    EXPECT_EQ(readFile(moved), "private");
    undo.rollbackRequested = true;
    const WorkerEvent cancelled = run(undo);
    ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
    EXPECT_THAT(cancelled.job->results, IsEmpty());
    EXPECT_FALSE(present(original));
    EXPECT_EQ(readFile(moved), "private");
    EXPECT_EQ(statusOf(moved).st_mode & 07777, 0777u);
}

// The result pair of a move is built again from its records by a later run of the job: an
// origin record swapped for another item's is refused, and nothing carries it.
TEST_F(RestoreWorker, APermissionOriginOfAnotherItemIsRefused) {
    const BindMount forced(folder / "forced-backing", folder / "forced",
                           "--create-with-perms=a+rwx --chmod-ignore -o attr_timeout=0");
    if (!forced.mounted())
        GTEST_SKIP() << "bindfs cannot mount here (no FUSE)";
    const std::string original = main + "/note.txt";
    writeFile(original, "private");
    ASSERT_EQ(::chmod(original.c_str(), 0644), 0);
    const Job move = boundJob(OperationKind::move, {original}, folder / "forced");
    const ConflictReply approve{"useDestinationPermissions", std::nullopt, false};
    const WorkerEvent moved = run(move, {approve});
    ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
    ASSERT_TRUE(moved.job->results.at(0).permissionMappingOrigin);
    EXPECT_EQ(run(move).kind, EventKind::completed); // the same records give the same result

    const std::string record =
        jobFolder(move) + "/" + PermissionMappingJournal::key(original) + ".permission-origin.json";
    const std::string other = main + "/other.txt";
    const PermissionMappingJournal journal(jobFolder(move), [](const std::string&) {});
    journal.saveOrigin(move.id, other, folder / "forced/other.txt");
    std::filesystem::rename(jobFolder(move) + "/" + PermissionMappingJournal::key(other) +
                                ".permission-origin.json",
                            record);
    const WorkerEvent refused = run(move);
    ASSERT_EQ(refused.kind, EventKind::error);
    EXPECT_EQ(refused.message.value_or(""), "The permission result does not match its operation");
}

// A copy published item by item (the volume here refuses exclusive renames and links), killed
// in the middle, resumes only the publication recorded under its own item's name: a recovery
// root renamed as another item's is refused and publishes nothing more.
TEST_F(RestoreWorker, AnItemByItemPublicationUnderAnotherItemsNameIsNotResumed) {
    const std::string tree = main + "/tree";
    buildTree(tree);
    const Job copy = boundJob(OperationKind::copy, {tree}, other());
    ::setenv("TARNQUILL_TEST_UNSUPPORTED_RENAME", "exclusive,link", 1);
    killedAt(copy, "reserved@3");
    const std::string root = ExclusivePublication::rootFor(jobFolder(copy), tree);
    ASSERT_TRUE(present(root));
    const auto partial = describeTree(other() + "/tree");
    const std::string elsewhere = ExclusivePublication::rootFor(jobFolder(copy), main + "/else");
    std::filesystem::rename(root, elsewhere);
    const WorkerEvent refused = run(copy);
    ASSERT_EQ(refused.kind, EventKind::error);
    EXPECT_EQ(refused.message.value_or(""),
              "The exclusive publication record does not match this transfer");
    EXPECT_EQ(describeTree(other() + "/tree"), partial);
    // Under its own name again, it is finished.
    std::filesystem::rename(elsewhere, root);
    const WorkerEvent finished = run(copy);
    ASSERT_EQ(finished.kind, EventKind::completed) << finished.message.value_or("");
    EXPECT_EQ(describeTree(other() + "/tree"), describeTree(tree));
}

} // namespace
} // namespace ferrowin
