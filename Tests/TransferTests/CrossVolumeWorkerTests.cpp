// Moves between a tmpfs and the main volume end to end, through the worker client to the test
// tree's real worker: a file, a further name of it and a tree arrive equal both ways (the names
// linked) and the originals go; a worker killed (SIGKILL) in the middle of removing the
// originals is finished by a new run with every item exactly once; a cancel while copying keeps
// every original; a folder of many files is reported against the whole of it from the start.

#include "CrossVolume.hpp"
#include "ProbeRun.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace ferrowin {
namespace {

using ::testing::IsEmpty;
using namespace testing;

class CrossVolumeWorker : public TwoVolumes {
protected:
    void SetUp() override {
        TwoVolumes::SetUp();
        ::setenv("TARNQUILL_STATE_DIR", checkpoints.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARNQUILL_STATE_DIR");
        ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
        ::unsetenv("TARNQUILL_TEST_DELAY_US");
    }

    WorkerEvent run(const Job& job) { return lastEventOf(folder.path(), job); }
};

TEST_F(CrossVolumeWorker, AFileAndATreeArriveEqualBothWaysAndTheOriginalsGo) {
    for (const bool outward : {true, false}) {
        SCOPED_TRACE(outward ? "to the tmpfs" : "to the main volume");
        const std::string from = outward ? main : other();
        const std::string to = outward ? other() : main;
        // Each way its own items, so that what came over first stays beside them.
        const std::string tree = outward ? "/tree" : "/back", name = outward ? "/file" : "/home";
        const std::string also = name + "-also";
        buildTree(from + tree);
        writePattern(from + name, 1048576 + 3, 7);
        ASSERT_EQ(::setxattr((from + name).c_str(), "user.note", "n", 1, 0), 0);
        ASSERT_EQ(::link((from + name).c_str(), (from + also).c_str()), 0);
        const auto items = describeTree(from + tree);
        const auto file = describe(from + name);

        const Job job = boundJob(OperationKind::move, {from + tree, from + name, from + also}, to);
        const WorkerEvent moved = run(job);
        ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
        EXPECT_EQ(describeTree(to + tree), items);
        EXPECT_EQ(describe(to + name), file);
        // Hard-linked names arrive as one file, as with cp -a: inside the tree, and selected.
        EXPECT_EQ(statusOf(to + tree + "/inner/a.txt").st_ino,
                  statusOf(to + tree + "/inner/b.txt").st_ino);
        EXPECT_EQ(statusOf(to + also).st_ino, statusOf(to + name).st_ino);
        EXPECT_FALSE(present(from + tree));
        EXPECT_FALSE(present(from + name));
        EXPECT_FALSE(present(from + also));
        EXPECT_THAT(stagingNames(to), IsEmpty());
        ASSERT_EQ(moved.job->results.size(), 3u);
        EXPECT_EQ(moved.job->results[1].destination, to + name);
        EXPECT_EQ(moved.job->results[2].destination, to + also);
    }
}

// A source volume gone before the job runs is named as what it is, and nothing arrives.
TEST_F(CrossVolumeWorker, ASourceVolumeThatIsGoneSaysSo) {
    makeFolder(folder / "removable");
    TmpfsMount removable(folder / "removable");
    ASSERT_TRUE(removable.mounted());
    writeFile(removable.path() + "/photo.jpg", "photo");
    const std::vector<Job> jobs{
        boundJob(OperationKind::copy, {removable.path() + "/photo.jpg"}, main),
        boundJob(OperationKind::move, {removable.path() + "/photo.jpg"}, main)};
    ASSERT_EQ(::umount2(removable.path().c_str(), MNT_DETACH), 0);
    for (const auto& job : jobs) {
        const WorkerEvent failed = run(job);
        EXPECT_EQ(failed.kind, EventKind::error);
        EXPECT_EQ(failed.message.value_or(""),
                  "The volume that held the selected items is no longer available. Items have "
                  "been kept. Connect it again and select the items again.\nFolder: " +
                      removable.path());
        EXPECT_FALSE(present(main + "/photo.jpg"));
    }
}

TEST_F(CrossVolumeWorker, AWorkerKilledWhileRemovingOriginalsIsFinishedByANewRun) {
    const std::string original = main + "/many";
    makeFolder(original);
    for (int at = 0; at < 40; ++at)
        writeFile(original + "/item-" + std::to_string(at), std::to_string(at));
    const auto expected = describeTree(original);
    const Job job = boundJob(OperationKind::move, {original}, other());
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "40000", 1);
    {
        ProbeRun probe(folder.path(), job, {});
        // Progress comes while the originals go; stop the worker once some are gone.
        bool removing = false;
        while (!removing && probe.next())
            removing =
                present(other() + "/many") && describeTree(original).size() < expected.size();
        ASSERT_TRUE(removing);
        ASSERT_TRUE(probe.signalWorker(SIGKILL));
        EXPECT_NE(probe.finish(), 0);
    }
    EXPECT_TRUE(present(original));
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    const WorkerEvent finished = run(job);
    ASSERT_EQ(finished.kind, EventKind::completed) << finished.message.value_or("");
    EXPECT_FALSE(present(original));
    EXPECT_EQ(describeTree(other() + "/many"), expected);
    ASSERT_EQ(finished.job->results.size(), 1u);
    EXPECT_EQ(finished.job->results[0].destination, other() + "/many");
    // The resumed run reports the whole job: the folder and its 40 files, 70 bytes.
    EXPECT_EQ(finished.job->items, 41);
    EXPECT_EQ(finished.job->totalItems, 41);
    EXPECT_EQ(finished.job->bytes, 70);
    EXPECT_EQ(finished.job->totalBytes, 70);
}

TEST_F(CrossVolumeWorker, ACancelWhileCopyingKeepsEveryOriginal) {
    const std::string original = main + "/tree";
    buildTree(original);
    writePattern(original + "/large.bin", 16 * 1048576, 11);
    const auto before = describeTree(original);
    Job job = boundJob(OperationKind::move, {original}, other());
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    // 0.1 s per 1 MiB block: the cancel lands with 1.4 s of the file still to copy, even on a
    // loaded machine.
    ::setenv("TARNQUILL_TEST_DELAY_US", "100000", 1);
    {
        ProbeRun probe(folder.path(), job, {});
        ASSERT_TRUE(probe.progressPast(2 * 1048576));
        ASSERT_TRUE(probe.signalWorker(SIGUSR1)); // the client's cancel
        EXPECT_NE(probe.finish(), 0);
    }
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    job.rollbackRequested = true;
    const WorkerEvent cancelled = run(job);
    ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
    EXPECT_THAT(cancelled.job->results, IsEmpty());
    EXPECT_EQ(describeTree(original), before);
    EXPECT_FALSE(present(other() + "/tree"));
    EXPECT_THAT(stagingNames(other()), IsEmpty());
}

// A folder of many small files moved to another volume: the first event that counts anything
// already carries the whole folder's items and bytes, and the counters never pass them.
TEST_F(CrossVolumeWorker, AMoveOfOneFolderOfManyFilesReportsAgainstTheWholeFolder) {
    constexpr int count = 500;
    const std::string original = main + "/many";
    makeFolder(original);
    for (int i = 0; i < count; ++i)
        writeFile(original + "/f" + std::to_string(i), std::string(100, 'x'));
    ProbeRun probe(folder.path(), boundJob(OperationKind::move, {original}, other()), {});
    std::int64_t items = 0;
    std::optional<Job> first;
    while (const auto event = probe.next()) {
        if (event->kind != EventKind::progress || !event->job)
            continue;
        if (!first && event->job->totalItems > 0)
            first = event->job;
        EXPECT_LE(event->job->items, count + 1);
        EXPECT_GE(event->job->items, items);
        items = event->job->items;
    }
    ASSERT_EQ(probe.finish(), 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->totalItems, count + 1);
    EXPECT_EQ(first->totalBytes, count * 100);
    EXPECT_EQ(probe.last().kind, EventKind::completed);
}

// A move cancelled once some originals are gone is finished by the cancellation run: the copy
// was committed and proved, so every original goes and the copy stays whole.
TEST_F(CrossVolumeWorker, ACancelWhileRemovingOriginalsIsFinishedByTheCancellationRun) {
    for (const int signal : {SIGUSR1, SIGKILL}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "cancelled");
        const std::string original = main + "/many";
        makeFolder(original);
        for (int at = 0; at < 40; ++at)
            writeFile(original + "/item-" + std::to_string(at), std::to_string(at));
        const auto expected = describeTree(original);
        Job job = boundJob(OperationKind::move, {original}, other());
        ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
        ::setenv("TARNQUILL_TEST_DELAY_US", "40000", 1);
        {
            ProbeRun probe(folder.path(), job, {});
            bool removing = false;
            while (!removing && probe.next())
                removing =
                    present(other() + "/many") && describeTree(original).size() < expected.size();
            ASSERT_TRUE(removing);
            ASSERT_TRUE(probe.signalWorker(signal));
            EXPECT_NE(probe.finish(), 0);
        }
        ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
        job.rollbackRequested = true;
        const WorkerEvent cancelled = run(job);
        ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
        EXPECT_FALSE(present(original));
        EXPECT_EQ(describeTree(other() + "/many"), expected);
        ASSERT_EQ(cancelled.job->results.size(), 1u);
        EXPECT_THAT(stagingNames(other()), IsEmpty());
        std::filesystem::remove_all(other() + "/many");
    }
}

// A move whose original changed after its copy was committed cannot remove that original: a
// new run stops with the reason, and the cancellation run ends with both kept and says why.
TEST_F(CrossVolumeWorker, AnOriginalChangedAfterItsCopyWasCommittedIsKeptByTheCancellation) {
    const std::string original = main + "/tree";
    makeFolder(original);
    writeFile(original + "/a.txt", "a");
    writeFile(original + "/b.txt", "b");
    Job job = boundJob(OperationKind::move, {original}, other());
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:committed", 1);
    EXPECT_NE(run(job).kind, EventKind::completed);
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    ASSERT_TRUE(present(other() + "/tree/a.txt"));
    writeFile(original + "/a.txt", "changed");
    EXPECT_EQ(run(job).kind, EventKind::error);
    job.rollbackRequested = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const WorkerEvent cancelled = run(job);
        ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
        EXPECT_THAT(cancelled.job->results, IsEmpty());
        ASSERT_FALSE(cancelled.job->warnings.empty());
        EXPECT_THAT(cancelled.job->warnings.back(),
                    ::testing::StartsWith("Cancellation kept the original and copied item "
                                          "because the original could not be proved against "
                                          "its copy.\n"));
        EXPECT_EQ(readFile(original + "/a.txt"), "changed");
        EXPECT_EQ(readFile(other() + "/tree/a.txt"), "a");
        EXPECT_THAT(stagingNames(other()), IsEmpty());
    }
}

// A FUSE volume (bindfs over a folder of the main volume): a move onto it succeeds at its first
// attempt and the originals go.
TEST_F(CrossVolumeWorker, AMoveOntoAFuseVolumeSucceedsAtItsFirstAttempt) {
    if (::access("/usr/bin/bindfs", X_OK) != 0)
        GTEST_SKIP() << "bindfs is not installed";
    const std::string backing = folder / "backing", mounted = folder / "fuse";
    makeFolder(backing);
    makeFolder(mounted);
    if (std::system(("bindfs " + backing + " " + mounted).c_str()) != 0)
        GTEST_SKIP() << "cannot mount bindfs (no FUSE here)";
    struct Unmount {
        std::string path;
        ~Unmount() {
            (void)std::system(("fusermount -u " + path + " 2>/dev/null || umount " + path).c_str());
        }
    } unmount{mounted};
    const std::string original = main + "/tree";
    buildTree(original);
    writePattern(original + "/large.bin", 2 * 1048576 + 5, 4);
    const auto expected = describeTree(original + "/inner/deeper");
    const WorkerEvent moved = run(boundJob(OperationKind::move, {original}, mounted));
    ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
    EXPECT_FALSE(present(original));
    EXPECT_EQ(describeTree(mounted + "/tree/inner/deeper"), expected);
    EXPECT_THAT(stagingNames(mounted), IsEmpty());
}

// A folder chain below `root` of 200-byte names, each made from the one above so that the last
// may pass the system's path limit; returns the deepest folder's path once it is at least `bytes`.
std::string deepFolders(const std::string& root, std::size_t bytes) {
    const std::string piece(200, 'd');
    std::string path = root;
    int here = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (here >= 0 && path.size() < bytes) {
        const int down = ::mkdirat(here, piece.c_str(), 0755) == 0
                             ? ::openat(here, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(here);
        here = down;
        path += "/" + piece;
    }
    if (here >= 0) {
        const int file = ::openat(here, "last.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0 && ::write(file, "last", 4) == 4)
            ::close(file);
        ::close(here);
    }
    return path;
}

// A move between volumes into a destination deep enough that the tree would pass the system's
// path limit stops at the first such item, naming it, before anything is published and while
// every original stays; a rerun stops the same way, and the cancellation run leaves the originals
// whole and nothing staged. A tree whose own paths pass the limit is refused by the move's
// snapshot before anything is copied, and cancelled as cleanly.
TEST_F(CrossVolumeWorker, PathsPastTheSystemLimitStopBeforePublicationAndCancelCleanly) {
    const std::string limit =
        "This path is longer than the system allows (" + std::to_string(PATH_MAX) + " bytes). ";
    struct Case {
        const char* name;
        std::size_t sourceDepth, destinationDepth;
        std::string message;
    } cases[] = {
        {"into a deep destination", PATH_MAX - 240, 400,
         limit + "Nothing of the item has been published.\nItem: "},
        {"of a tree past the limit", PATH_MAX + 200, 0,
         limit + "It has been left as it is.\nItem: "},
    };
    int index = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string original = main + "/tree" + std::to_string(index);
        const std::string into = other() + "/into" + std::to_string(index++);
        makeFolder(original);
        makeFolder(into);
        // The temporary folder's removal goes by path; rm walks a tree of any depth.
        const struct Removal {
            std::string path;
            ~Removal() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
        } removal{original};
        writeFile(original + "/first.txt", "first");
        deepFolders(original, item.sourceDepth);
        const std::string destination =
            item.destinationDepth ? deepFolders(into, item.destinationDepth) : into;
        Job job = boundJob(OperationKind::move, {original}, destination);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const WorkerEvent failed = run(job);
            ASSERT_EQ(failed.kind, EventKind::error);
            EXPECT_THAT(failed.message.value_or(""), ::testing::StartsWith(item.message));
            // Named as the user knows it, not by its hidden staging name.
            EXPECT_THAT(failed.message.value_or(""),
                        ::testing::Not(::testing::HasSubstr("/.tarnquill-")));
            EXPECT_FALSE(present(destination + "/tree" + std::to_string(index - 1)));
            EXPECT_EQ(readFile(original + "/first.txt"), "first");
        }
        job.rollbackRequested = true;
        const WorkerEvent cancelled = run(job);
        ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
        EXPECT_THAT(cancelled.job->warnings, IsEmpty());
        EXPECT_THAT(cancelled.job->results, IsEmpty());
        EXPECT_EQ(readFile(original + "/first.txt"), "first");
        EXPECT_THAT(stagingNames(other()), IsEmpty());
    }
}

} // namespace
} // namespace ferrowin
