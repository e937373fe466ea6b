// Copy, rename and move end to end: "transfer" requests through the worker client to the test
// tree's real worker (the probe, whose proofs name it as a parent, drives the client and
// answers conflicts from its replies file), a real SIGKILL of that worker in the middle of a
// large file and a cancel (SIGUSR1), each followed by a new run of the same job.

#include "ProbeRun.hpp"
#include "TransferFixture.hpp"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

using WorkerTransfer = ProbeJobs;

TEST_F(WorkerTransfer, CopiesATreeRenamesAndMovesThroughTheRealWorker) {
    makeFolder(source + "/tree/inner");
    writePattern(source + "/tree/big.bin", 3 * 1048576 + 1, 2);
    writeFile(source + "/tree/inner/a.txt", "a");
    ::link((source + "/tree/inner/a.txt").c_str(), (source + "/tree/inner/b.txt").c_str());
    ::symlink("inner/a.txt", (source + "/tree/link").c_str());
    ::setxattr((source + "/tree/inner/a.txt").c_str(), "user.k", "v", 1, 0);
    ::chmod((source + "/tree/inner").c_str(), 0751);
    acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    acl_set_file((source + "/tree/big.bin").c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    const struct timespec times[2] = {{1, 0}, {1500000000, 42}};
    ::utimensat(AT_FDCWD, (source + "/tree/inner").c_str(), times, 0);

    const WorkerEvent copied = run(boundJob(OperationKind::copy, {source + "/tree"}, target));
    ASSERT_EQ(copied.kind, EventKind::completed) << copied.message.value_or("");
    EXPECT_EQ(describeTree(target + "/tree"), describeTree(source + "/tree"));
    EXPECT_THAT(stagingNames(target), IsEmpty());

    const auto identity = entryIdentity(target + "/tree");
    const WorkerEvent renamed =
        run(boundJob(OperationKind::rename, {target + "/tree"}, target, "renamed"));
    ASSERT_EQ(renamed.kind, EventKind::completed) << renamed.message.value_or("");
    EXPECT_EQ(entryIdentity(target + "/renamed"), identity);

    makeFolder(target + "/into");
    const WorkerEvent moved =
        run(boundJob(OperationKind::move, {target + "/renamed"}, target + "/into"));
    ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
    EXPECT_EQ(entryIdentity(target + "/into/renamed"), identity);
    EXPECT_EQ(moved.job->results.size(), 1u);
}

TEST_F(WorkerTransfer, ConflictsGoToTheApplicationAndBack) {
    struct Case {
        std::vector<ConflictReply> replies;
        EventKind end;
        std::vector<std::string> arrived;
        std::size_t asked;
    };
    const std::vector<Case> cases{
        {{{"rename", std::nullopt, false}, {"rename", "chosen.txt", false}},
         EventKind::completed,
         {"a (1).txt", "chosen.txt"},
         2},
        {{{"rename", std::nullopt, true}}, EventKind::completed, {"a (1).txt", "b (1).txt"}, 1},
        {{{"cancel", std::nullopt, false}}, EventKind::error, {}, 1},
    };
    writeFile(source + "/a.txt", "new a");
    writeFile(source + "/b.txt", "new b");
    for (const auto& c : cases) {
        TemporaryFolder into;
        writeFile(into / "a.txt", "old a");
        writeFile(into / "b.txt", "old b");
        const Job job =
            boundJob(OperationKind::copy, {source + "/a.txt", source + "/b.txt"}, into.path());
        ProbeRun probe(folder.path(), job, c.replies);
        probe.finish();
        std::vector<std::string> asked;
        for (const auto& event : probe.events)
            if (event.kind == EventKind::conflict)
                asked.push_back(event.conflict->destination);
        ASSERT_FALSE(probe.events.empty());
        EXPECT_EQ(probe.last().kind, c.end) << probe.last().message.value_or("");
        EXPECT_EQ(asked.size(), c.asked);
        EXPECT_EQ(asked.front(), into / "a.txt");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(into.path()))
            if (const auto n = entry.path().filename().string(); n != "a.txt" && n != "b.txt")
                names.push_back(n);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.arrived);
        EXPECT_EQ(readFile(into / "a.txt"), "old a");
    }
}

TEST_F(WorkerTransfer, AKilledWorkerInTheMiddleOfALargeFileIsFinishedByTheNextRun) {
    constexpr std::size_t size = 24 * 1048576 + 333;
    writePattern(source + "/large.bin", size, 5);
    const Job job = boundJob(OperationKind::copy, {source + "/large.bin"}, target);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    // 0.1 s per 1 MiB block: the kill must land before the last block even on a loaded machine.
    ::setenv("TARNQUILL_TEST_DELAY_US", "100000", 1);
    {
        ProbeRun probe(folder.path(), job, {});
        ASSERT_TRUE(probe.progressPast(4 * 1048576));
        ASSERT_TRUE(probe.signalWorker(SIGKILL));
        EXPECT_NE(probe.finish(), 0);
    }
    const auto staged = stagingNames(target);
    ASSERT_EQ(staged.size(), 1u);
    const auto partial = statusOf(staged.front()).st_size;
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, off_t(size));
    EXPECT_FALSE(present(target + "/large.bin"));

    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    const WorkerEvent resumed = run(job);
    ASSERT_EQ(resumed.kind, EventKind::completed) << resumed.message.value_or("");
    EXPECT_EQ(resumed.job->bytes, std::int64_t(size));
    EXPECT_EQ(readFile(target + "/large.bin"), readFile(source + "/large.bin"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_EQ(resumed.job->results.size(), 1u);
}

// A user's copy of a tree that holds a read-only file (0444), killed in the tree's large file
// once the read-only file was staged with its mode, or in the middle of the read-only file
// itself: the same user's next run goes on from the staged tree and publishes each file with its
// source's mode. A staged file of another owner is not opened up: that run stops with the error
// and leaves the file as it was.
// A slowed run of the job whose worker is killed once 2 MiB are copied: "killed", or why not.
std::string killPastTwoMebibytes(const std::string& folder, const Job& job) {
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "50000", 1);
    ProbeRun probe(folder, job, {});
    if (!probe.progressPast(2 * 1048576) || !probe.signalWorker(SIGKILL))
        return "the kill missed";
    probe.finish();
    return "killed";
}

TEST_F(WorkerTransfer, AUsersRunAfterAKillGoesOnFromAReadOnlyStagedFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    struct Case {
        const char* name;
        bool readOnlyFirst; // the read-only file is the small one, copied before the large one
        bool ownedByAnother;
    };
    const std::string checkpoints = folder / "checkpoints";
    makeFolder(checkpoints);
    for (const std::string& path : {folder.path().string(), source, target, checkpoints})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    for (const Case& c : {Case{"staged-whole", true, false}, Case{"killed-in-it", false, false},
                          Case{"another-owner", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string tree = source + "/" + c.name, into = target + "/" + c.name;
        makeFolder(tree);
        makeFolder(into);
        writeFile(tree + "/one", "");
        writeFile(tree + "/two", "");
        // The worker reads the folder in this same order.
        std::vector<std::string> order;
        for (const auto& entry : std::filesystem::directory_iterator(tree))
            order.push_back(entry.path().filename().string());
        ASSERT_EQ(order.size(), 2u);
        const std::string readOnly = c.readOnlyFirst ? order[0] : order[1];
        const std::string other = c.readOnlyFirst ? order[1] : order[0];
        writeFile(tree + "/" + (c.readOnlyFirst ? readOnly : other), "read only");
        writePattern(tree + "/" + (c.readOnlyFirst ? other : readOnly), 16 * 1048576, 4);
        ASSERT_EQ(::chmod((tree + "/" + readOnly).c_str(), 0444), 0);
        for (const std::string& path : {tree, into, tree + "/one", tree + "/two"})
            ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
        const Job job = boundJob(OperationKind::copy, {tree}, into);

        const std::string killed =
            asUser(folder / "report", [&] { return killPastTwoMebibytes(folder.path(), job); });
        ASSERT_EQ(killed, "killed");
        const auto staged = stagingNames(into);
        ASSERT_EQ(staged.size(), 1u);
        const std::string stagedFile = staged.front() + "/" + readOnly;
        // Its metadata copied, or not yet.
        EXPECT_EQ(statusOf(stagedFile).st_mode & 07777, c.readOnlyFirst ? 0444u : 0644u);
        if (c.ownedByAnother) {
            ASSERT_EQ(::chown(stagedFile.c_str(), 0, 0), 0);
        }

        const std::string ended = asUser(folder / "report", [&] {
            const auto last = lastEventOf(folder.path(), job);
            return std::string(json::nameOf(last.kind)) + "\n" + last.message.value_or("");
        });
        if (c.ownedByAnother) {
            EXPECT_THAT(ended, ::testing::StartsWith("error\n"));
            EXPECT_THAT(ended, ::testing::HasSubstr("opening the temporary destination for "
                                                    "writing: Permission denied"));
            EXPECT_EQ(statusOf(stagedFile).st_mode & 07777, 0444u);
            EXPECT_EQ(statusOf(stagedFile).st_uid, 0u);
            continue;
        }
        EXPECT_EQ(ended, "completed\n");
        EXPECT_EQ(statusOf(into + "/" + c.name + "/" + readOnly).st_mode & 07777, 0444u);
        EXPECT_EQ(describeTree(into + "/" + c.name), describeTree(tree));
        EXPECT_THAT(stagingNames(into), IsEmpty());
    }
}

// A user's copy of read-only items with attributes of their own: a file (0444) and a folder
// (0555) arrive with their modes and their attributes, and the copy warns of nothing.
TEST_F(WorkerTransfer, AUsersCopyOfReadOnlyItemsKeepsTheirAttributes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    const std::string tree = source + "/shut";
    makeFolder(tree);
    writeFile(tree + "/note.txt", "read only");
    for (const std::string& path : {tree + "/note.txt", tree}) {
        ASSERT_EQ(::setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), path == tree ? 0555 : 0444), 0) << path;
    }
    for (const std::string& path :
         {folder.path().string(), source, target, tree, tree + "/note.txt"})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    const Job job = boundJob(OperationKind::copy, {tree}, target);
    const std::string ended = asUser(folder / "report", [&] {
        const auto last = lastEventOf(folder.path(), job);
        std::string text = std::string(json::nameOf(last.kind)) + "\n";
        if (last.job)
            for (const auto& warning : last.job->warnings)
                text += warning + "\n";
        return text;
    });
    EXPECT_EQ(ended, "completed\n");
    EXPECT_EQ(describeTree(target + "/shut"), describeTree(tree));
    EXPECT_EQ(describe(target + "/shut/note.txt").attributes.at("user.note"), "kept");
    ::chmod((target + "/shut").c_str(), 0755);
    ::chmod(tree.c_str(), 0755);
}

// A user's tree whose folders shut out writing: "shut" (0555) holds a read-only file, a link
// and "nested" (0500) with a file and a link of its own. The folders take their modes once
// filled, so an earlier run can leave them staged with those modes.
std::string makeShutTree(const std::string& tree, const std::string& shut, const std::string& large,
                         std::size_t size = 16 * 1048576) {
    makeFolder(tree + "/" + shut + "/nested");
    writeFile(tree + "/" + shut + "/one.txt", "one");
    ::symlink("one.txt", (tree + "/" + shut + "/link").c_str());
    writeFile(tree + "/" + shut + "/nested/two.txt", "two");
    ::symlink("two.txt", (tree + "/" + shut + "/nested/link").c_str());
    writePattern(tree + "/" + large, size, 6);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (::lchown(entry.path().c_str(), 1000, 1000) != 0)
            return "cannot hand over " + entry.path().string();
    if (::chown(tree.c_str(), 1000, 1000) != 0 ||
        ::chmod((tree + "/" + shut + "/one.txt").c_str(), 0444) != 0 ||
        ::chmod((tree + "/" + shut + "/nested").c_str(), 0500) != 0 ||
        ::chmod((tree + "/" + shut).c_str(), 0555) != 0 || ::chmod(tree.c_str(), 0555) != 0)
        return "cannot shut " + tree;
    return "";
}

// The tree's two names in the order the worker reads them: the first is made the folder
// ("shut"), the second the large file, so that a kill in the large file comes once the folder
// was staged with its mode.
std::pair<std::string, std::string> readingOrder(const std::string& tree) {
    makeFolder(tree);
    writeFile(tree + "/a", "");
    writeFile(tree + "/b", "");
    std::vector<std::string> order;
    for (const auto& entry : std::filesystem::directory_iterator(tree))
        order.push_back(entry.path().filename().string());
    std::filesystem::remove(tree + "/a");
    std::filesystem::remove(tree + "/b");
    return {order.at(0), order.at(1)};
}

// A user's copy of a tree of read-only folders, killed once they were staged with their modes
// (in the large file after them, or at each step of the tree's publication), then sent again:
// the next run goes on inside the staged folders and the copy arrives whole with the source's
// modes; sent as a cancellation it removes the staged tree and leaves nothing behind.
TEST_F(WorkerTransfer, AUsersRunAfterAKillGoesOnInsideReadOnlyStagedFolders) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    struct Case {
        const char* name;
        const char* hook; // the step the worker is killed at; none: in the large file
        bool cancel;
    };
    const std::string checkpoints = folder / "checkpoints";
    makeFolder(checkpoints);
    for (const std::string& path : {folder.path().string(), source, target, checkpoints})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    for (const Case& c :
         {Case{"in-large", nullptr, false}, Case{"recorded", "kill:recorded", false},
          Case{"changed", "kill:changed", false}, Case{"published", "kill:published", false},
          Case{"committed", "kill:committed", false}, Case{"in-large-cancelled", nullptr, true},
          Case{"recorded-cancelled", "kill:recorded", true}}) {
        SCOPED_TRACE(c.name);
        const std::string tree = source + "/" + c.name, into = target + "/" + c.name;
        const auto [shut, large] = readingOrder(tree);
        ASSERT_EQ(makeShutTree(tree, shut, large), "");
        makeFolder(into);
        ASSERT_EQ(::chown(into.c_str(), 1000, 1000), 0);
        Job job = boundJob(OperationKind::copy, {tree}, into);

        const std::string killed = asUser(folder / "report", [&]() -> std::string {
            if (c.hook) {
                ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", c.hook, 1);
                return lastEventOf(folder.path(), job).kind == EventKind::completed ? "not killed"
                                                                                    : "killed";
            }
            return killPastTwoMebibytes(folder.path(), job);
        });
        ASSERT_EQ(killed, "killed");
        if (!c.hook) {
            const auto staged = stagingNames(into);
            ASSERT_EQ(staged.size(), 1u);
            EXPECT_EQ(statusOf(staged.front() + "/" + shut).st_mode & 07777, 0555u);
            EXPECT_EQ(statusOf(staged.front() + "/" + shut + "/nested").st_mode & 07777, 0500u);
        }

        job.rollbackRequested = c.cancel;
        const std::string ended = asUser(folder / "report", [&] {
            const auto last = lastEventOf(folder.path(), job);
            std::string text =
                std::string(json::nameOf(last.kind)) + "\n" + last.message.value_or("");
            if (last.job)
                for (const auto& warning : last.job->warnings)
                    text += "\n" + warning;
            return text;
        });
        EXPECT_THAT(stagingNames(into), IsEmpty());
        if (c.cancel) {
            EXPECT_EQ(ended, "cancelled\n");
            EXPECT_FALSE(present(into + "/" + c.name));
            continue;
        }
        EXPECT_EQ(ended, "completed\n");
        EXPECT_EQ(describeTree(into + "/" + c.name), describeTree(tree));
    }
}

// A user's move of such a tree to another volume copies it whole, but cannot remove the
// originals inside the read-only folders, as mv cannot: the move stops with the removal's
// error and keeps the copy and every original it could not remove.
TEST_F(WorkerTransfer, AUsersMoveOfReadOnlyFoldersToAnotherVolumeKeepsWhatItCannotRemove) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a volume and running as another user needs root";
    TmpfsMount volume(folder.path());
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(volume.error());
    const std::string checkpoints = folder / "checkpoints";
    makeFolder(checkpoints);
    for (const std::string& path : {folder.path().string(), source, checkpoints, volume.path()})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    const std::string tree = source + "/tree";
    makeFolder(tree);
    ASSERT_EQ(makeShutTree(tree, "shut", "large.bin", 1048576), "");
    const auto before = describeTree(tree);
    const Job job = boundJob(OperationKind::move, {tree}, volume.path());
    const std::string ended = asUser(folder / "report", [&] {
        const auto last = lastEventOf(folder.path(), job);
        return std::string(json::nameOf(last.kind)) + "\n" + last.message.value_or("");
    });
    EXPECT_THAT(ended, ::testing::StartsWith("error\nMove failed while removing the copied "
                                             "original: Permission denied (errno 13)\n" +
                                             tree + "/shut/"));
    // Nothing lost: the copy is whole, and what stays of the originals is as it was.
    auto copied = describeTree(volume.path() + "/tree");
    EXPECT_EQ(copied.size(), before.size());
    for (const auto& [path, item] : describeTree(tree))
        EXPECT_EQ(copied.count(path), 1u) << path;
    EXPECT_EQ(readFile(tree + "/shut/one.txt"), "one");
    EXPECT_EQ(readFile(volume.path() + "/tree/shut/nested/two.txt"), "two");
    EXPECT_THAT(stagingNames(volume.path()), IsEmpty());
    std::filesystem::remove_all(volume.path() + "/tree");
}

// A copy that cannot keep everything names the item the user gets in its warnings, not the
// hidden name it was staged under: a user's copy of a file, a folder and a tree of items of
// another owner keeps them as the user's own.
TEST_F(WorkerTransfer, MetadataWarningsNameTheCopiedItemWhereTheUserFindsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "items of another owner and a run as a user need root";
    const std::string checkpoints = folder / "checkpoints";
    makeFolder(checkpoints);
    for (const std::string& path : {folder.path().string(), source, target, checkpoints})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    writeFile(source + "/theirs.txt", "theirs");
    makeFolder(source + "/tree/inner");
    writeFile(source + "/tree/inner/theirs.txt", "theirs");
    ASSERT_EQ(::chown((source + "/tree").c_str(), 1000, 1000), 0);
    const Job job =
        boundJob(OperationKind::copy, {source + "/theirs.txt", source + "/tree"}, target);
    const std::string ended = asUser(folder / "report", [&] {
        const auto last = lastEventOf(folder.path(), job);
        std::string text = std::string(json::nameOf(last.kind)) + "\n";
        if (last.job) {
            auto warnings = last.job->warnings;
            std::sort(warnings.begin(), warnings.end());
            for (const auto& warning : warnings)
                text += warning + "\n";
        }
        return text;
    });
    const auto differs = [&](const std::string& item) {
        return "Copied metadata differs from the source after preservation.\nSource: " + source +
               item + "\nCopied item: " + target + item +
               "\nOwner (UID): expected 0, found 1000.\nGroup (GID): expected 0, found 1000.";
    };
    std::vector<std::string> expected{differs("/theirs.txt"), differs("/tree/inner"),
                                      differs("/tree/inner/theirs.txt")};
    std::sort(expected.begin(), expected.end());
    std::string all = "completed\n";
    for (const auto& text : expected)
        all += text + "\n";
    EXPECT_EQ(ended, all);
    EXPECT_EQ(readFile(target + "/tree/inner/theirs.txt"), "theirs");
}

TEST_F(WorkerTransfer, ACancelledCopyIsRolledBackByTheNextRun) {
    writeFile(source + "/small.txt", "small");
    writePattern(source + "/large.bin", 32 * 1048576, 9);
    Job job = boundJob(OperationKind::copy, {source + "/small.txt", source + "/large.bin"}, target);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "20000", 1);
    {
        ProbeRun probe(folder.path(), job, {});
        ASSERT_TRUE(probe.progressPast(4 * 1048576));
        ASSERT_TRUE(probe.signalWorker(SIGUSR1)); // the client's cancel
        EXPECT_NE(probe.finish(), 0);
    }
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    job.rollbackRequested = true;
    ProbeRun rollback(folder.path(), job, {});
    EXPECT_EQ(rollback.finish(), 0);
    // Progress while the staged copy is proved and removed, then the one final event.
    std::vector<std::string> kinds;
    for (const auto& event : rollback.events)
        if (event.kind != EventKind::progress)
            kinds.emplace_back(json::nameOf(event.kind));
    ASSERT_THAT(kinds, ElementsAre("cancelled"));
    const Job& cancelled = *rollback.last().job;
    EXPECT_EQ(cancelled.state, JobState::cancelled);
    ASSERT_EQ(cancelled.results.size(), 1u);
    EXPECT_EQ(cancelled.results[0].destination, target + "/small.txt");
    EXPECT_EQ(readFile(target + "/small.txt"), "small");
    EXPECT_FALSE(present(target + "/large.bin"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// Killed or cancelled while a file or a tree is staged: the cancellation run proves the staged
// copy a duplicate of its source and removes it; a staged item that no longer matches its source
// stays, named in the warnings.
TEST_F(WorkerTransfer, TheCancellationRunRemovesWhatEachPhaseStaged) {
    struct Case {
        const char* name;
        bool tree;
        int signal;
        bool sourceChanged;
    };
    const std::vector<Case> cases{{"file, killed", false, SIGKILL, false},
                                  {"file, cancelled", false, SIGUSR1, false},
                                  {"tree, killed", true, SIGKILL, false},
                                  {"tree, cancelled", true, SIGUSR1, false},
                                  {"file changed after staging", false, SIGKILL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder into;
        const std::string item = source + "/" + std::string(c.tree ? "tree" : "large.bin");
        std::filesystem::remove_all(item);
        const std::string large = c.tree ? item + "/inner/large.bin" : item;
        if (c.tree) {
            makeFolder(item + "/inner");
            writeFile(item + "/a.txt", "a");
            ::symlink("a.txt", (item + "/link").c_str());
        }
        writePattern(large, 16 * 1048576, 3);
        Job job = boundJob(OperationKind::copy, {item}, into.path());
        ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
        ::setenv("TARNQUILL_TEST_DELAY_US", "50000", 1);
        {
            ProbeRun probe(folder.path(), job, {});
            ASSERT_TRUE(probe.progressPast(2 * 1048576));
            ASSERT_TRUE(probe.signalWorker(c.signal));
            EXPECT_NE(probe.finish(), 0);
        }
        ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
        const auto staged = stagingNames(into.path());
        ASSERT_EQ(staged.size(), 1u);
        if (c.sourceChanged) {
            std::string head = readFile(large).substr(0, 4096);
            head[0] = char(head[0] ^ 1);
            const int fd = ::open(large.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
            ::close(fd);
        }
        job.rollbackRequested = true;
        const WorkerEvent cancelled = run(job);
        ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
        EXPECT_THAT(cancelled.job->results, IsEmpty());
        EXPECT_FALSE(present(into.path().string() + (c.tree ? "/tree" : "/large.bin")));
        if (c.sourceChanged) {
            EXPECT_EQ(stagingNames(into.path()), staged);
            ASSERT_FALSE(cancelled.job->warnings.empty());
            EXPECT_THAT(cancelled.job->warnings.front(),
                        ::testing::StartsWith("Cancelled staging has been kept for review: " +
                                              staged.front() + "\n"));
            ASSERT_TRUE(cancelled.job->retainedCopies);
            EXPECT_EQ(cancelled.job->retainedCopies->front().destination, staged.front());
        } else {
            EXPECT_THAT(stagingNames(into.path()), IsEmpty());
            EXPECT_THAT(cancelled.job->warnings, IsEmpty());
        }
        // A second cancellation run changes nothing more.
        EXPECT_EQ(run(job).kind, EventKind::cancelled);
    }
}

// What a copy cannot take (a FIFO, a socket, a device, a name that is not UTF-8) stays where it
// is, each reported by path (or, for a name that cannot be written, by its folder); the rest of
// the folder arrives and nothing is left staged.
TEST_F(WorkerTransfer, ItemsACopyCannotTakeAreReportedAndTheRestOfTheFolderArrives) {
    const std::string tree = source + "/tree";
    makeFolder(tree + "/inner");
    writeFile(tree + "/a", "a");
    writeFile(tree + "/inner/b", "b");
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((tree + "/inner/socket").c_str(), S_IFSOCK | 0600, 0), 0);
    const bool device = ::mknod((tree + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const std::string bad = "bad-\xff-name";
    writeFile(tree + "/inner/" + bad, "not UTF-8");
    makeFolder(tree + "/" + bad);
    writeFile(tree + "/" + bad + "/inside", "inside");

    const WorkerEvent copied = run(boundJob(OperationKind::copy, {tree}, target));
    ASSERT_EQ(copied.kind, EventKind::completed) << copied.message.value_or("");
    const auto& warnings = copied.job->warnings;
    using ::testing::Contains;
    EXPECT_THAT(warnings,
                Contains("Unsupported special file: " + tree + "/pipe\nIt was not copied."));
    EXPECT_THAT(warnings, Contains("Unsupported special file: " + tree +
                                   "/inner/socket\nIt was not copied."));
    if (device) {
        EXPECT_THAT(warnings,
                    Contains("Unsupported special file: " + tree + "/device\nIt was not copied."));
    }
    EXPECT_THAT(warnings, Contains("An item whose name is not valid UTF-8 was not copied. It "
                                   "stays in its folder: " +
                                   tree));
    EXPECT_THAT(warnings, Contains("An item whose name is not valid UTF-8 was not copied. It "
                                   "stays in its folder: " +
                                   tree + "/inner"));
    EXPECT_EQ(readFile(target + "/tree/a"), "a");
    EXPECT_EQ(readFile(target + "/tree/inner/b"), "b");
    for (const std::string& left :
         std::vector<std::string>{"/pipe", "/device", "/inner/socket", "/" + bad, "/inner/" + bad})
        EXPECT_FALSE(present(target + "/tree" + left)) << left;
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A copy whose items would land at paths longer than the system allows stops at the first
// such item, naming it, before anything is published; its cancellation run leaves nothing.
TEST_F(WorkerTransfer, APathPastTheSystemLimitStopsBeforePublicationAndCancelsCleanly) {
    // A source tree just under the limit, and a destination folder deep enough to pass it.
    const std::string piece(200, 'd');
    std::string deep = source + "/tree";
    makeFolder(deep);
    writeFile(deep + "/first.txt", "first");
    while (deep.size() + piece.size() + 20 < PATH_MAX) {
        deep += "/" + piece;
        makeFolder(deep);
    }
    writeFile(deep + "/last.txt", "last");
    std::string into = target;
    for (int level = 0; level < 2; ++level) {
        into += "/" + piece;
        makeFolder(into);
    }
    Job job = boundJob(OperationKind::copy, {source + "/tree"}, into);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const WorkerEvent failed = run(job);
        ASSERT_EQ(failed.kind, EventKind::error);
        EXPECT_THAT(failed.message.value_or(""), ::testing::StartsWith(longPathRefusal(into)));
        EXPECT_FALSE(present(into + "/tree"));
    }
    job.rollbackRequested = true;
    const WorkerEvent cancelled = run(job);
    ASSERT_EQ(cancelled.kind, EventKind::cancelled) << cancelled.message.value_or("");
    EXPECT_THAT(cancelled.job->warnings, IsEmpty());
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A move on one volume into a destination deep enough that the tree's paths pass the system's
// limit is one rename: nothing below the item is walked by path, it arrives whole, and the job
// sent again finds it finished.
TEST_F(WorkerTransfer, AMoveIntoADeepDestinationOnOneVolumeArrivesWhole) {
    const std::string piece(200, 'd');
    std::string deep = source + "/tree";
    makeFolder(deep);
    while (deep.size() + piece.size() + 20 < PATH_MAX) {
        deep += "/" + piece;
        makeFolder(deep);
    }
    writeFile(deep + "/last.txt", "last");
    const std::size_t below = deep.size() - source.size();
    std::string into = target;
    for (int level = 0; level < 2; ++level) {
        into += "/" + piece;
        makeFolder(into);
    }
    ASSERT_GE(into.size() + below, std::size_t(PATH_MAX));
    const Job job = boundJob(OperationKind::move, {source + "/tree"}, into);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const WorkerEvent moved = run(job);
        ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
        ASSERT_EQ(moved.job->results.size(), 1u);
        EXPECT_EQ(moved.job->results[0].destination, into + "/tree");
        EXPECT_FALSE(present(source + "/tree"));
        EXPECT_THAT(namesIn(into), ElementsAre("tree"));
    }
    // The deepest file, reached below the tree's top, is the one that was moved.
    const std::string rest = deep.substr(source.size() + std::string("/tree/").size());
    ASSERT_EQ(::chdir((into + "/tree").c_str()), 0);
    EXPECT_EQ(readFile(rest + "/last.txt"), "last");
    ASSERT_EQ(::chdir("/"), 0);
}

} // namespace
} // namespace ferrowin
