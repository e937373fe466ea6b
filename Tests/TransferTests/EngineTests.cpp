// The transfer engine in process: copies that carry everything over, renames, moves on one
// volume, conflicts, interruptions at every publication step followed by a new run, the
// rollback run after a cancel, and the refusals that come before anything is published.

#include "TransferFixture.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Publication/Checkpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <climits>
#include <cstring>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// Thrown out of observers and event callbacks to stop an engine in the middle of a job. EngineRun
// keeps its text in error, while a NativeTransfer run directly lets the exception through with its
// type, so both ways of checking for it are used below.
struct Interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Source, target and checkpoint root are siblings in one temporary folder and so lie on one
// volume, which is why a move from source to target can be a plain rename. A test that needs a
// second volume mounts one itself.
class TransferEngine : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it in their initialisers, and
    // members are initialised in the order of their declaration.
    TemporaryFolder folder;
    std::string root = folder / "checkpoints";
    std::string source = folder / "source";
    std::string target = folder / "target";

    void SetUp() override {
        makeFolder(root);
        makeFolder(source);
        makeFolder(target);
    }

    // Nested folders, links, a hard-linked pair, a file of several MiB, modes, times, "user."
    // attributes and an ACL.
    std::string makeTree() {
        const std::string tree = source + "/tree";
        makeFolder(tree + "/inner/deeper");
        makeFolder(tree + "/empty");
        // 5 * 1048576 + 123 is 5243003 bytes, so the file does not end on a MiB boundary and the
        // copy has to handle a short last piece.
        writePattern(tree + "/large.bin", 5 * 1048576 + 123, 7);
        writeFile(tree + "/inner/note.txt", "note");
        writeFile(tree + "/inner/deeper/script.sh", "#!/bin/sh\n");
        ::chmod((tree + "/inner/deeper/script.sh").c_str(), 0750);
        ::link((tree + "/inner/note.txt").c_str(), (tree + "/inner/hard.txt").c_str());
        ::symlink("inner/note.txt", (tree + "/note-link").c_str());
        ::symlink("/nowhere/at/all", (tree + "/dangling").c_str());
        ::setxattr((tree + "/inner/note.txt").c_str(), "user.colour", "blue", 4, 0);
        ::setxattr((tree + "/inner").c_str(), "user.tag", "folder", 6, 0);
        // An ACL with a named user needs the mask entry. The mask also shows up as the group bits
        // of the mode, so this file reads as 0640.
        acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
        acl_set_file((tree + "/large.bin").c_str(), ACL_TYPE_ACCESS, acl);
        acl_free(acl);
        // A default ACL acts on items created in the folder later, so the files already inside
        // keep the permissions they have.
        acl_t defaults = acl_from_text("u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---");
        acl_set_file((tree + "/inner").c_str(), ACL_TYPE_DEFAULT, defaults);
        acl_free(defaults);
        ::chmod((tree + "/empty").c_str(), 0705);
        EXPECT_TRUE(setNoDump(tree + "/inner/deeper/script.sh")) << "the volume keeps no flags";
        // The first entry is the access time, the second the modification time, with nanoseconds
        // that a copy rounding to seconds would lose. The times have to be set after everything is
        // created, because each new name in a folder changes that folder's modification time.
        const struct timespec times[2] = {{1000000, 5}, {1234567890, 123456789}};
        // The empty string stands for the tree folder itself. hard.txt needs no entry, since it is
        // the same inode as note.txt and shares its times.
        for (const char* item :
             {"/large.bin", "/inner/note.txt", "/empty", "/inner/deeper", "/inner", ""})
            ::utimensat(AT_FDCWD, (tree + item).c_str(), times, AT_SYMLINK_NOFOLLOW);
        ::utimensat(AT_FDCWD, (tree + "/note-link").c_str(), times, AT_SYMLINK_NOFOLLOW);
        return tree;
    }

    // Each call builds a new engine on the same checkpoint root, so a second call with the same
    // job meets the records the first one left. This is how the tests imitate a worker that is
    // started again. A job from a new boundJob call is used where a test wants a fresh operation.
    EngineRun run(const Job& job, NativeTransfer::Options options = NativeTransfer::Options()) {
        EngineRun engine;
        engine.run(job, root, std::move(options));
        return engine;
    }
};

TEST_F(TransferEngine, CopiesAFileAnEmptyFolderAndATreeWithEverythingTheyCarry) {
    const std::string tree = makeTree();
    writeFile(source + "/single.txt", "one file");
    makeFolder(source + "/vacant");
    const Job job =
        boundJob(OperationKind::copy, {source + "/single.txt", source + "/vacant", tree}, target);
    const EngineRun done = run(job);
    // The streamed text is evaluated only when the check fails, and then error holds a value, so
    // the empty optional of a good run is not dereferenced. The same pattern is used throughout.
    ASSERT_FALSE(done.error) << *done.error;

    for (const char* name : {"/single.txt", "/vacant", "/tree"})
        EXPECT_EQ(describeTree(target + name), describeTree(source + name)) << name;
    // The hard-linked pair arrives as two files with the same bytes.
    EXPECT_EQ(readFile(target + "/tree/inner/hard.txt"), "note");
    EXPECT_THAT(stagingNames(target), IsEmpty());
    ASSERT_TRUE(done.job);
    EXPECT_EQ(done.job->state, JobState::completed);
    // One result for each of the three sources, in the order the job lists them, so index 2 is the
    // tree.
    EXPECT_EQ(done.job->results.size(), 3u);
    EXPECT_EQ(done.job->results[2].destination, target + "/tree");
    EXPECT_TRUE(done.job->results[2].sourceSignature);
    // A second engine object, never run, computes the fingerprint from the disk. Equality shows
    // that the recorded signature describes the tree as it finally stands, with nothing altered
    // after it was taken.
    EXPECT_EQ(done.job->results[2].destinationSignature,
              NativeTransfer(job, root, {}, {}).treeFingerprint(target + "/tree"));
    EXPECT_EQ(done.job->warnings, std::vector<std::string>{});
    EXPECT_EQ(done.events.front().kind, EventKind::progress);
    EXPECT_EQ(done.events.back().kind, EventKind::completed);
    EXPECT_EQ(done.job->items, done.job->totalItems);
    EXPECT_EQ(done.job->bytes, done.job->totalBytes);
}

// A pipe or socket in a tree stays behind, reported by path; the rest of the tree arrives.
TEST_F(TransferEngine, ATreeWithAPipeOrASocketArrivesWithoutIt) {
    // Both rounds share one target, which works because the two trees have different names and do
    // not conflict.
    for (const bool socket : {false, true}) {
        const std::string tree = source + (socket ? "/with-socket" : "/with-pipe");
        makeFolder(tree + "/a");
        writeFile(tree + "/a/first.txt", "first");
        const std::string special = tree + "/a/special";
        if (socket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // At most one byte less than the array is copied, and the address was zeroed before,
            // so the path stays terminated. A longer path would be cut, so the temporary folder
            // has to have a short one.
            std::strncpy(address.sun_path, special.c_str(), sizeof address.sun_path - 1);
            // Binding is what creates the socket's name in the folder. Closing the descriptor
            // afterwards leaves that name in place, so the copy still meets it.
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        } else {
            ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
        }
        const EngineRun copied = run(boundJob(OperationKind::copy, {tree}, target));
        ASSERT_FALSE(copied.error) << *copied.error;
        ASSERT_TRUE(copied.job);
        // Comparing the whole list proves that there is exactly one warning: the files and folders
        // around the special item give none, and the run still ends without an error.
        EXPECT_EQ(copied.job->warnings, std::vector<std::string>{"Unsupported special file: " +
                                                                 special + "\nIt was not copied."});
        const std::string arrived = target + "/" + Checkpoint::lastComponent(tree);
        EXPECT_EQ(readFile(arrived + "/a/first.txt"), "first");
        EXPECT_FALSE(present(arrived + "/a/special"));
    }
}

// Holes arrive as holes, as cp -a keeps them: the copy holds the same bytes in a few blocks.
TEST_F(TransferEngine, ASparseFileArrivesSparse) {
    writeSparse(source + "/sparse.img", 16 * 1048576);
    // Checks the setup: st_blocks counts units of 512 bytes, so fewer than 2048 of them may be in
    // use for a length of 16 MiB. On a volume that fills holes the later comparison would prove
    // nothing, and the test stops here.
    ASSERT_LT(statusOf(source + "/sparse.img").st_blocks * 512, 1048576);
    const EngineRun copied = run(boundJob(OperationKind::copy, {source + "/sparse.img"}, target));
    ASSERT_FALSE(copied.error) << *copied.error;
    EXPECT_EQ(readFile(target + "/sparse.img"), readFile(source + "/sparse.img"));
    EXPECT_LT(statusOf(target + "/sparse.img").st_blocks * 512, 1048576);
    // Progress counts the full length with its holes, 16777216 bytes, although few blocks are
    // written.
    EXPECT_EQ(copied.job->bytes, 16 * 1048576);
}

// Every file of a copied tree keeps its own permission bits, the special ones too, whatever
// mode its copy was created with; a file given to another owner keeps its set-user and
// set-group bits, which the change of owner clears.
TEST_F(TransferEngine, EveryFileOfATreeArrivesWithItsOwnPermissions) {
    const std::string tree = source + "/modes";
    makeFolder(tree);
    // Every mode here lets the owner read, so the source can be copied without root as well.
    const std::vector<mode_t> modes = {0400, 0444, 0600,  0640,  0644,  0664, 0700,
                                       0755, 0777, 04755, 02750, 06711, 01644};
    for (const mode_t mode : modes) {
        // The name is the mode in decimal, not octal: 0400 becomes "256" and 04755 becomes "2541".
        // The check after the copy builds its names in the same way.
        const std::string file = tree + "/" + std::to_string(mode);
        writeFile(file, "bits");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
    // This local hides the fixture's checkpoint path of the same name inside the test body. run()
    // is a member of the fixture and still uses the path.
    const bool root = ::geteuid() == 0;
    if (root) {
        const std::string given = tree + "/given";
        writeFile(given, "owned by another");
        // The owner has to change before the mode is set. In the other order the source itself
        // would lose its 06000 bits, and the test would no longer show whether the copy restores
        // them.
        ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(given.c_str(), 06755), 0);
    }
    const EngineRun copied = run(boundJob(OperationKind::copy, {tree}, target));
    ASSERT_FALSE(copied.error) << *copied.error;
    EXPECT_EQ(copied.job->warnings, std::vector<std::string>{});
    for (const mode_t mode : modes)
        EXPECT_EQ(statusOf(target + "/modes/" + std::to_string(mode)).st_mode & 07777, mode)
            << std::oct << mode;
    if (root) {
        const auto given = statusOf(target + "/modes/given");
        EXPECT_EQ(given.st_mode & 07777, 06755u);
        EXPECT_EQ(given.st_uid, 65534u);
        EXPECT_EQ(given.st_gid, 65534u);
    }
}

// Hard-linked names inside a copied tree stay one file at the destination, as with cp -a.
TEST_F(TransferEngine, HardLinkedNamesInACopiedTreeStayLinked) {
    const std::string tree = source + "/linked";
    makeFolder(tree + "/inner");
    writeFile(tree + "/a.txt", "shared");
    ASSERT_EQ(::link((tree + "/a.txt").c_str(), (tree + "/inner/b.txt").c_str()), 0);
    writeFile(tree + "/alone.txt", "alone");
    const EngineRun copied = run(boundJob(OperationKind::copy, {tree}, target));
    ASSERT_FALSE(copied.error) << *copied.error;
    const auto a = statusOf(target + "/linked/a.txt");
    const auto b = statusOf(target + "/linked/inner/b.txt");
    // The same inode proves a link rather than an equal copy. The link count of exactly 2 below
    // also shows that no further name, such as a staging one, still points at the file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(readFile(target + "/linked/inner/b.txt"), "shared");
    EXPECT_EQ(describeTree(target + "/linked"), describeTree(tree));
    EXPECT_EQ(copied.job->bytes, copied.job->totalBytes);
}

// Sets or clears a file flag through the kernel interface chattr uses; false where the volume or
// the process may not.
bool setFlag(const std::string& path, int flag, bool on) {
    // Opening for reading is enough for the flag calls, and it still works on an immutable file,
    // which cannot be opened for writing. O_NONBLOCK keeps a pipe from blocking the open, and
    // O_NOFOLLOW makes a link fail instead of changing its target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    // The chain stops at the first failing step. The present flags are read first so that the
    // others survive the change. The comma expression yields true whatever the new flags are:
    // clearing the sole flag that is set gives 0, and without the comma that 0 would end the chain
    // before the write.
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | flag : flags & ~flag, true) &&
                      ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// Immutable and append-only items copy with their flags, set once the copy is published; a
// staged copy never carries them, so a stopped copy leaves nothing its cancellation (or the
// user) cannot remove.
TEST_F(TransferEngine, ImmutableAndAppendOnlyItemsArriveWithTheirFlagsSetLast) {
    const std::string tree = source + "/locked";
    makeFolder(tree + "/folder");
    writeFile(tree + "/immutable.txt", "i");
    writeFile(tree + "/folder/append.log", "a");
    writeFile(source + "/alone.txt", "alone");
    // A folder comes after the file inside it, and the flags are set once all files exist, since
    // an immutable file can no longer be written.
    const std::vector<std::pair<std::string, int>> flagged{
        {tree + "/immutable.txt", FS_IMMUTABLE_FL},
        {tree + "/folder/append.log", FS_APPEND_FL},
        {tree + "/folder", FS_APPEND_FL},
        {source + "/alone.txt", FS_IMMUTABLE_FL}};
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting the immutable and append-only flags needs root";
    // One file serves as the probe. If it cannot be flagged, the test is skipped before any other
    // item has been touched; if it can, the loop below sets the same flag once more, which changes
    // nothing.
    if (!setFlag(source + "/alone.txt", FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "this volume keeps no immutable flag: " << std::strerror(errno);
    for (const auto& [path, flag] : flagged)
        ASSERT_TRUE(setFlag(path, flag, true)) << path;
    std::vector<std::string> copies;
    // Clears the flags on every way out of the test, including a failed ASSERT, which returns
    // early; an item with either flag cannot be deleted. It holds references, so paths added to
    // copies later are covered too. Paths that a stopped run never created make setFlag fail at
    // the open, and that result is ignored.
    struct Unlock {
        const std::vector<std::pair<std::string, int>>& items;
        std::vector<std::string>& copies;
        ~Unlock() {
            for (const auto& [path, flag] : items)
                setFlag(path, flag, false);
            for (const auto& path : copies)
                setFlag(path, FS_IMMUTABLE_FL | FS_APPEND_FL, false);
        }
    } unlock{flagged, copies};
    TemporaryFolder into;
    // Cutting off the source prefix leaves a path such as "/locked/immutable.txt", which is added
    // to both destination folders: four flagged items give eight paths to unlock.
    for (const auto& [path, flag] : flagged)
        for (const std::string& folder : {target, into.path().string()})
            copies.push_back(folder + path.substr(source.size()));

    const Job job = boundJob(OperationKind::copy, {tree, source + "/alone.txt"}, target);
    NativeTransfer::Options stop;
    stop.observer =
        atStep("published", [] { throw Interrupted("interrupted before publication"); });
    // A copy of the job keeps its id, so the rollback run finds the records of the stopped run and
    // can take back what that run staged.
    Job cancelled = job;
    {
        const EngineRun stopped = run(job, stop);
        ASSERT_TRUE(stopped.error);
        for (const auto& staged : stagingNames(target))
            EXPECT_EQ(describe(staged).flags, 0u) << staged;
        cancelled.rollbackRequested = true;
        const EngineRun cleaned = run(cancelled);
        ASSERT_FALSE(cleaned.error) << *cleaned.error;
        EXPECT_THAT(stagingNames(target), IsEmpty());
    }
    // A job of its own into a fresh folder, so nothing from the stopped and cancelled job can
    // influence the full copy.
    const EngineRun copied =
        run(boundJob(OperationKind::copy, {tree, source + "/alone.txt"}, into.path()));
    ASSERT_FALSE(copied.error) << *copied.error;
    EXPECT_THAT(copied.job->warnings, IsEmpty());
    EXPECT_EQ(describeTree(into / "locked"), describeTree(tree));
    EXPECT_EQ(describe(into / "alone.txt"), describe(source + "/alone.txt"));
    // Checks the flag by its value too: the equality above would also hold if the flag were
    // missing on both sides.
    EXPECT_EQ(describe(into / "alone.txt").flags, unsigned(STATX_ATTR_IMMUTABLE));
}

// Each publication step, interrupted at each of its occurrences in a copy of a tree, and a new
// engine on the same job: every item arrives once, equal, and no staging name is left.
class InterruptedCopy : public TransferEngine, public ::testing::WithParamInterface<const char*> {};

// Walks through the occurrences of one step. Round number "at" throws at the at-th occurrence,
// then runs the same job again without an observer and compares the outcome. If a step occurs
// twice, rounds 1 and 2 are interrupted and round 3 runs through, which ends the loop.
TEST_P(InterruptedCopy, IsFinishedByANewRunOfTheSameJob) {
    const std::string step = GetParam();
    makeFolder(source + "/tree/sub");
    writeFile(source + "/tree/a.txt", "a");
    writePattern(source + "/tree/sub/b.bin", 2 * 1048576 + 5, 3);
    ::symlink("a.txt", (source + "/tree/link").c_str());
    writeFile(source + "/loose.txt", "loose");
    for (int at = 1;; ++at) {
        // A new folder and a new job in each round, so no round starts from the published items or
        // records of the one before.
        TemporaryFolder into;
        const Job job =
            boundJob(OperationKind::copy, {source + "/tree", source + "/loose.txt"}, into.path());
        // Counts across the whole first run, not for each source, so the interruption can fall in
        // the tree or in the loose file.
        int seen = 0;
        NativeTransfer::Options crash;
        const auto maybeStop = [&] {
            if (++seen == at)
                throw Interrupted("interrupted at " + step);
        };
        crash.observer = atStep(step, maybeStop);
        const EngineRun first = run(job, crash);
        if (!first.error) {
            // No interruption happened, so the step occurs fewer than "at" times. Requiring more
            // than 2 guards against a step name that the engine does not report: such a name would
            // end the loop in round 1 with nothing tested.
            EXPECT_GT(at, 2); // the tree and the loose file
            break;
        }
        ASSERT_THAT(*first.error, HasSubstr("interrupted")) << at;
        const EngineRun second = run(job);
        ASSERT_FALSE(second.error) << at << ": " << *second.error;
        EXPECT_EQ(describeTree(into / "tree"), describeTree(source + "/tree")) << at;
        EXPECT_EQ(readFile(into / "loose.txt"), "loose");
        EXPECT_THAT(stagingNames(into.path()), IsEmpty()) << at;
        EXPECT_EQ(second.job->results.size(), 2u);
        EXPECT_EQ(second.job->items, second.job->totalItems);
    }
}

// Each step name becomes a test of its own, so a failure names the step at which the interruption
// was not recovered.
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedCopy,
                         ::testing::Values("recorded", "changed", "published", "committed"));

// Items inside a folder's staging tree are staged in place; a run that stops in the middle of
// one continues it from what the next run proves equal.
TEST_F(TransferEngine, AFileInterruptedInsideAStagingTreeIsContinued) {
    makeFolder(source + "/tree/sub");
    writePattern(source + "/tree/sub/b.bin", 3 * 1048576 + 9, 4);
    writeFile(source + "/tree/a.txt", "a");
    const Job job = boundJob(OperationKind::copy, {source + "/tree"}, target);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "160000", 1);
    EngineRun first;
    // Built directly and not through run(), because the stop depends on the byte count in a
    // progress event and not on a publication step. Exceptions from the callback leave run()
    // unchanged.
    NativeTransfer stopping(job, root,
                            [&](const WorkerEvent& event) {
                                // Events without a job are passed over. a.txt holds one byte, so a
                                // count above 1048576 can be reached only after part of b.bin has
                                // been copied, and b.bin, at 3145737 bytes, is still unfinished
                                // when the stop comes.
                                if (event.job && event.job->bytes > 1048576)
                                    throw Interrupted("stopped in the middle");
                            },
                            {});
    EXPECT_THROW(stopping.run(), Interrupted);
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    ::unsetenv("TARNQUILL_TEST_DELAY_US");
    EXPECT_FALSE(present(target + "/tree"));
    const auto staged = stagingNames(target);
    // The tree has a single staging name at the top. The file inside it is found under its
    // ordinary name, so a later run can look it up by its place in the tree.
    ASSERT_EQ(staged.size(), 1u);
    const auto partial = statusOf(staged.front() + "/sub/b.bin").st_size;
    // Both bounds matter: at 0 there would be nothing to continue, and at the full length the file
    // would not have been interrupted.
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, 3 * 1048576 + 9);

    const EngineRun resumed = run(job);
    ASSERT_FALSE(resumed.error) << *resumed.error;
    EXPECT_EQ(describeTree(target + "/tree"), describeTree(source + "/tree"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A crash can leave a staged file whose length reached the disk before its blocks did: those
// read back as zeros and must not be taken for copied data.
TEST_F(TransferEngine, AStagedPrefixIsContinuedOnlyAsFarAsItEqualsTheSource) {
    const std::string file = source + "/data.bin";
    writePattern(file, 4 * 1048576 + 77, 11);
    const Job job = boundJob(OperationKind::copy, {file}, target);
    NativeTransfer::Options stop;
    // Stops at the first "recorded" step, when the staged file exists but the target name does not
    // yet.
    stop.observer = [](std::string_view step) {
        if (step == "recorded")
            throw Interrupted("stop");
    };
    ASSERT_TRUE(run(job, stop).error);
    const auto staged = stagingNames(target);
    ASSERT_EQ(staged.size(), 1u);
    // The first MiB stays as copied; everything after it reads back as zeros.
    std::string data = readFile(staged.front());
    // Of the 4194381 bytes the first 1048576 stay and the remaining 3145805 become zeros. The
    // length stays right, so a run that judged the staged file by its length would publish the
    // zeros.
    std::fill(data.begin() + 1048576, data.end(), '\0');
    writeFile(staged.front(), data);
    // Takes away the publication record kept for this source in the job's checkpoint folder, so
    // the next run does not find the file recorded there and has to compare its bytes. remove_all
    // does not fail if the record is absent.
    std::filesystem::remove_all(root + "/" + job.id.text() + "/" + Checkpoint::recordKey(file) +
                                ".publication.json");

    const EngineRun resumed = run(job);
    ASSERT_FALSE(resumed.error) << *resumed.error;
    EXPECT_EQ(readFile(target + "/data.bin"), readFile(file));
    EXPECT_EQ(resumed.job->bytes, resumed.job->totalBytes);
}

TEST_F(TransferEngine, ACompletedJobRunAgainChangesNothing) {
    const std::string tree = makeTree();
    const Job job = boundJob(OperationKind::copy, {tree}, target);
    const EngineRun first = run(job);
    ASSERT_FALSE(first.error) << *first.error;
    const auto before = describeTree(target + "/tree");
    // Equal contents could also come from a second copy put in place of the first. The identity
    // shows that the very same file is still there.
    const auto identity = entryIdentity(target + "/tree/large.bin");
    const EngineRun again = run(job);
    ASSERT_FALSE(again.error) << *again.error;
    EXPECT_EQ(describeTree(target + "/tree"), before);
    EXPECT_EQ(entryIdentity(target + "/tree/large.bin"), identity);
    EXPECT_EQ(again.job->results, first.job->results);
    EXPECT_THAT(again.conflicts, IsEmpty());
    // A default-constructed directory iterator marks the end, so this counts the entries of the
    // target. A second copy under a name such as "tree (1)", or a staging leftover, would make it
    // 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 1);
}

TEST_F(TransferEngine, RenamesAnItemInItsFolder) {
    writeFile(source + "/old.txt", "text");
    const auto identity = entryIdentity(source + "/old.txt");
    const EngineRun renamed =
        run(boundJob(OperationKind::rename, {source + "/old.txt"}, source, "new.txt"));
    ASSERT_FALSE(renamed.error) << *renamed.error;
    EXPECT_FALSE(present(source + "/old.txt"));
    EXPECT_EQ(entryIdentity(source + "/new.txt"), identity);
    ASSERT_EQ(renamed.job->results.size(), 1u);
    EXPECT_EQ(renamed.job->results[0].destination, source + "/new.txt");
    // A rename records no source signature, unlike the copy above, whose source still exists
    // afterwards.
    EXPECT_FALSE(renamed.job->results[0].sourceSignature);

    writeFile(source + "/taken.txt", "other");
    // A taken name is an error at once in a rename. No conflict is put to the user, as a copy
    // would do.
    const EngineRun onto =
        run(boundJob(OperationKind::rename, {source + "/new.txt"}, source, "taken.txt"));
    EXPECT_EQ(onto.error, "An item with that name already exists");
    EXPECT_THAT(onto.conflicts, IsEmpty());
    EXPECT_EQ(readFile(source + "/taken.txt"), "other");

    // The three refusals are an empty name, a name with a slash, which would reach into another
    // folder, and one of 256 bytes, a single byte over the usual limit of 255.
    for (const std::string& name : {std::string(), std::string("a/b"), std::string(256, 'x')}) {
        const EngineRun invalid =
            run(boundJob(OperationKind::rename, {source + "/new.txt"}, source, name));
        EXPECT_EQ(invalid.error, "Enter a valid, shorter filename") << name;
    }
    // Renaming to the present name succeeds without a result, and is not refused because the name
    // is taken.
    const EngineRun same =
        run(boundJob(OperationKind::rename, {source + "/new.txt"}, source, "new.txt"));
    ASSERT_FALSE(same.error);
    EXPECT_THAT(same.job->results, IsEmpty());
}

TEST_F(TransferEngine, MovesOnOneVolumeByRenamingAndAcrossVolumesByCopying) {
    makeFolder(source + "/folder/sub");
    writeFile(source + "/folder/sub/file", "x");
    const auto identity = entryIdentity(source + "/folder");
    const Job job = boundJob(OperationKind::move, {source + "/folder"}, target);
    const EngineRun moved = run(job);
    ASSERT_FALSE(moved.error) << *moved.error;
    // The unchanged identity proves a rename, since a copy would have been a new folder.
    EXPECT_EQ(entryIdentity(target + "/folder"), identity);
    EXPECT_FALSE(present(source + "/folder"));
    // The folder counts as one item although it holds a subfolder and a file, because it moves as
    // a whole.
    EXPECT_EQ(moved.job->items, 1);
    ASSERT_EQ(moved.job->results.size(), 1u);
    // Run again: the finished move is reported once more, unchanged.
    const EngineRun again = run(job);
    ASSERT_FALSE(again.error) << *again.error;
    // The source no longer exists at this point, so a repeated run must not take its absence for a
    // failure.
    EXPECT_EQ(again.job->results, moved.job->results);

    // Onto its own path: nothing to do, no result.
    writeFile(target + "/here.txt", "h");
    const EngineRun inPlace = run(boundJob(OperationKind::move, {target + "/here.txt"}, target));
    ASSERT_FALSE(inPlace.error);
    EXPECT_THAT(inPlace.job->results, IsEmpty());

    TemporaryFolder other;
    // A rename cannot cross from one mounted volume to another, so the tmpfs forces the engine to
    // copy and then remove the source.
    if (::mount("tmpfs", other.path().c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "mounting a second volume needs root";
    writeFile(source + "/stays.txt", "s");
    const EngineRun across =
        run(boundJob(OperationKind::move, {source + "/stays.txt"}, other.path()));
    EXPECT_FALSE(across.error) << *across.error;
    EXPECT_EQ(readFile(other / "stays.txt"), "s");
    EXPECT_FALSE(present(source + "/stays.txt"));
    ::umount2(other.path().c_str(), MNT_DETACH);
}

// A folder `length` bytes long, below `base`.
std::string deepFolder(const std::string& base, std::size_t length) {
    // Adds names of 200 bytes, each with its slash, while the path stays below the length, then
    // one last name that fills the rest. From a base of 40 bytes to 3970: 19 names bring it to
    // 3859, and the last gets 3970 - 3859 - 1 = 110 bytes. The length must exceed that of the base
    // by at least 2, or the unsigned subtraction leaves no name or wraps.
    std::string path = base;
    while (path.size() + 201 < length)
        makeFolder(path += "/" + std::string(200, 'd'));
    makeFolder(path += "/" + std::string(length - path.size() - 1, 'e'));
    return path;
}

// Whether the folder holds the name, asked through its descriptor.
bool holds(const std::string& folder, const std::string& name) {
    // The name is looked up relative to the open folder, so folder and name together may exceed
    // the path limit. If the folder cannot be opened, the descriptor is -1, the lookup fails and
    // the answer is false. A link counts as present even when it leads nowhere.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    const bool found = ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return found;
}

// Into a folder about 3,970 bytes deep, "b" (a 152-byte name) passes the path limit: on one
// volume it is renamed through the open folders like the others; onto another it cannot be
// copied by path, is reported by name and stays, and "a" and "c" move either way. A second run
// changes nothing and says nothing false.
TEST_F(TransferEngine, AnItemWhosePathPassesTheLimitStopsNothingElse) {
    TemporaryFolder other;
    // The result is kept rather than skipping at once, because the first round needs no second
    // volume and can run without root.
    const bool mounted = ::mount("tmpfs", other.path().c_str(), "tmpfs", 0, "size=4m") == 0;
    // Declared after the temporary folder and so destroyed before it: the volume is unmounted
    // before its mount point is removed, also when an ASSERT or a skip leaves early.
    struct Mount {
        bool on;
        std::string path;
        ~Mount() {
            if (on)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{mounted, other.path()};
    const std::string b(152, 'b');
    for (const bool across : {false, true}) {
        if (across && !mounted)
            GTEST_SKIP() << "mounting a second volume needs root";
        SCOPED_TRACE(across ? "onto another volume" : "on one volume");
        const std::string from = source + (across ? "/across" : "/within");
        makeFolder(from);
        for (const std::string& name : {std::string("a"), b, std::string("c")})
            writeFile(from + "/" + name, name);
        const std::string deep = deepFolder(across ? other.path().string() : target, 3970);
        // 3970 + 1 + 152 is 4123, over the 4096 of PATH_MAX, while "a" and "c" come to 3972 and
        // fit.
        ASSERT_GT(deep.size() + 1 + b.size(), std::size_t(PATH_MAX));
        const Job job =
            boundJob(OperationKind::move, {from + "/a", from + "/" + b, from + "/c"}, deep);
        // On the second attempt "a" and "c" are gone from the source. All the checks are the same,
        // so across volumes the warning about "b" is expected again, and no new one about the
        // others.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const EngineRun moved = run(job);
            ASSERT_FALSE(moved.error) << *moved.error;
            EXPECT_TRUE(holds(deep, "a"));
            EXPECT_TRUE(holds(deep, "c"));
            EXPECT_FALSE(holds(from, "a"));
            EXPECT_FALSE(holds(from, "c"));
            EXPECT_EQ(holds(deep, b), !across);
            EXPECT_EQ(holds(from, b), across);
            if (across)
                EXPECT_THAT(moved.job->warnings,
                            ElementsAre("\u201c" + b +
                                        "\u201d was not moved: its path in the destination would "
                                        "be longer than the system allows (4096 bytes). It stays "
                                        "in its folder: " +
                                        from));
            else
                EXPECT_THAT(moved.job->warnings, IsEmpty());
        }
        // The full path of "b" is too long to be passed to the system, so it is removed relative
        // to its open folder. In the round across volumes it is not there, and the call fails
        // without effect.
        const int fd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::unlinkat(fd, b.c_str(), 0);
        ::close(fd);
    }
}

TEST_F(TransferEngine, AFolderIsNeverCopiedIntoItself) {
    makeFolder(source + "/outer/inner");
    ::symlink((source + "/outer/inner").c_str(), (target + "/via-link").c_str());
    // The second destination reaches the inner folder through a link. Its text does not begin with
    // the source path, so a comparison of the paths as written would miss it.
    for (const std::string& into : {source + "/outer/inner", target + "/via-link"}) {
        const EngineRun refused = run(boundJob(OperationKind::copy, {source + "/outer"}, into));
        EXPECT_EQ(refused.error, "A folder cannot be transferred into itself") << into;
    }
    EXPECT_FALSE(present(source + "/outer/inner/outer"));
}

// One scripted dialogue and its outcome. A reply holds the action, an optional name, where none
// accepts the proposed one, and whether it also answers the later conflicts. The case name becomes
// part of the test name, so it has to be a valid identifier part.
struct ConflictCase {
    const char* name;
    std::vector<ConflictReply> replies;
    std::optional<std::string> error;
    std::vector<std::string> arrived; // names in the target after the run, besides the two taken
    std::size_t asked;
};

class TransferConflicts : public TransferEngine,
                          public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(TransferConflicts, AreAnsweredByTheUser) {
    const ConflictCase& c = GetParam();
    writeFile(source + "/a.txt", "new a");
    writeFile(source + "/b.txt", "new b");
    writeFile(target + "/a.txt", "old a");
    writeFile(target + "/b.txt", "old b");
    EngineRun engine;
    // The replies must be in place before the run starts, so this test drives EngineRun itself
    // instead of calling the fixture's run().
    engine.replies.assign(c.replies.begin(), c.replies.end());
    engine.run(boundJob(OperationKind::copy, {source + "/a.txt", source + "/b.txt"}, target), root);
    EXPECT_EQ(engine.error, c.error);
    // An ASSERT, because the next lines index the first conflict.
    ASSERT_EQ(engine.conflicts.size(), c.asked);
    EXPECT_EQ(engine.conflicts[0].source, source + "/a.txt");
    EXPECT_EQ(engine.conflicts[0].destination, target + "/a.txt");
    EXPECT_EQ(engine.conflicts[0].proposed, "a (1).txt");
    // Whatever the reply, both existing files keep their old text: no case replaces them.
    EXPECT_EQ(readFile(target + "/a.txt"), "old a");
    EXPECT_EQ(readFile(target + "/b.txt"), "old b");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target))
        if (const auto name = entry.path().filename().string(); name != "a.txt" && name != "b.txt")
            names.push_back(name);
    // Directory order is not defined, so the names are sorted to match the expected lists, which
    // are written in sorted order. Staging leftovers would be collected here as well and make the
    // comparison fail.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.arrived);
    for (const auto& name : c.arrived)
        EXPECT_THAT(readFile(target + "/" + name), HasSubstr("new "));
}

// In "all", the one reply gives "mine.txt" to a.txt, and b.txt takes its own proposal "b (1).txt"
// without a second question, since one name cannot serve both. In "taken", b.txt already exists in
// the target, so the reply ends the run with an error; it is not asked again.
INSTANTIATE_TEST_SUITE_P(
    Replies, TransferConflicts,
    ::testing::Values(
        ConflictCase{"proposed",
                     {{"rename", std::nullopt, false}, {"rename", std::nullopt, false}},
                     std::nullopt,
                     {"a (1).txt", "b (1).txt"},
                     2},
        ConflictCase{"own",
                     {{"rename", "mine.txt", false}, {"rename", "yours.txt", false}},
                     std::nullopt,
                     {"mine.txt", "yours.txt"},
                     2},
        ConflictCase{
            "all", {{"rename", "mine.txt", true}}, std::nullopt, {"b (1).txt", "mine.txt"}, 1},
        ConflictCase{
            "cancel", {{"cancel", std::nullopt, false}}, "Operation cancelled at conflict", {}, 1},
        ConflictCase{
            "taken", {{"rename", "b.txt", false}}, "That filename is already in use", {}, 1},
        ConflictCase{"long",
                     {{"rename", std::string(256, 'n'), false}},
                     "Enter a valid, shorter filename",
                     {},
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// Source and destination are the same path here. A move in that position does nothing, but a copy
// treats it as a conflict and makes a second file.
TEST_F(TransferEngine, CopyingAnItemOntoItselfAsksAndThenCopiesBesideIt) {
    writeFile(target + "/same.txt", "same");
    EngineRun engine;
    engine.replies = {{"rename", std::nullopt, false}};
    engine.run(boundJob(OperationKind::copy, {target + "/same.txt"}, target), root);
    ASSERT_FALSE(engine.error) << *engine.error;
    EXPECT_EQ(engine.conflicts.size(), 1u);
    EXPECT_EQ(readFile(target + "/same (1).txt"), "same");
}

// A cancel ends the worker where it stands; the rollback run reports exactly what stayed.
TEST_F(TransferEngine, TheRollbackRunReportsTheCommittedItemsAndChangesNothingElse) {
    writeFile(source + "/first.txt", "first");
    writeFile(source + "/second.txt", "second");
    writeFile(source + "/third.txt", "third");
    Job job =
        boundJob(OperationKind::copy,
                 {source + "/first.txt", source + "/second.txt", source + "/third.txt"}, target);
    int published = 0;
    NativeTransfer::Options stop;
    stop.observer = [&](std::string_view step) {
        // The second "changed" step throws, so first.txt and second.txt have reached their final
        // names and third.txt has not.
        if (step == "changed" && ++published == 2)
            throw Interrupted("cancelled");
    };
    ASSERT_TRUE(run(job, stop).error);
    // The same job object, with its id, goes into the second run, which thereby works on the
    // records of the stopped one.
    job.rollbackRequested = true;
    const EngineRun rollback = run(job);
    ASSERT_FALSE(rollback.error) << *rollback.error;
    ASSERT_TRUE(rollback.job);
    EXPECT_EQ(rollback.job->state, JobState::cancelled);
    ASSERT_EQ(rollback.job->results.size(), 2u);
    EXPECT_EQ(rollback.job->results[0].destination, target + "/first.txt");
    EXPECT_EQ(rollback.job->results[1].destination, target + "/second.txt");
    EXPECT_FALSE(present(target + "/third.txt"));
    // The third file, staged with its batch, is taken back as a proved duplicate.
    EXPECT_THAT(namesIn(target), ElementsAre("first.txt", "second.txt"));
    ASSERT_FALSE(rollback.events.empty());
    EXPECT_EQ(rollback.events.back().kind, EventKind::cancelled);
    // The cancelled event comes last and just once, after nothing but progress. Writing n + 1 <
    // size avoids subtracting from an unsigned size.
    for (std::size_t n = 0; n + 1 < rollback.events.size(); ++n)
        EXPECT_EQ(rollback.events[n].kind, EventKind::progress);
}

TEST_F(TransferEngine, ASecondEngineOnTheSameJobWaitsForTheLease) {
    writeFile(source + "/file", "x");
    const Job job = boundJob(OperationKind::copy, {source + "/file"}, target);
    std::optional<std::string> nested;
    NativeTransfer::Options inner;
    // The second run happens inside the observer, while the first engine is still in the middle of
    // the job. It has to return an error instead of blocking: the first cannot go on until the
    // observer returns. If the step did not occur, nested would stay empty and the last check
    // would fail.
    inner.observer = atStep("published", [&] { nested = run(job).error; });
    ASSERT_FALSE(run(job, inner).error);
    EXPECT_EQ(nested, "Another worker still owns this operation. Wait for it to stop, then retry.");
}

TEST_F(TransferEngine, TheFingerprintCoversNamesAndVersionsButNotPermissions) {
    makeFolder(source + "/f");
    // The engine is built without callbacks and is not run; it serves only to compute
    // fingerprints.
    NativeTransfer engine(boundJob(OperationKind::copy, {source + "/f"}, target), root, {}, {});
    const std::string empty = engine.treeFingerprint(source + "/f");
    writeFile(source + "/f/x", "1");
    const std::string filled = engine.treeFingerprint(source + "/f");
    EXPECT_NE(filled, empty);
    ::chmod((source + "/f/x").c_str(), 0600);
    // A change of mode also updates the inode's change time, so the equality shows that neither
    // takes part in the fingerprint.
    EXPECT_EQ(engine.treeFingerprint(source + "/f"), filled);
    EXPECT_THROW(engine.treeFingerprint(source + "/missing"), ServiceError);
}

// Checkpoint records and committed journals of earlier runs hold fingerprints, so its form is
// fixed: the digest of the root's version and then of "<path below the root>:<version>" of every
// item below it in byte order, links never followed.
TEST_F(TransferEngine, TheFingerprintIsTheDigestOfTheSortedVersionsBelowTheRoot) {
    const std::string tree = source + "/f";
    makeFolder(tree + "/sub/deeper");
    writeFile(tree + "/x", "1");
    writeFile(tree + "/sub/y", "22");
    ::symlink("sub", (tree + "/sub-link").c_str());
    NativeTransfer engine(boundJob(OperationKind::copy, {tree}, target), root, {}, {});
    // lstat gives a link its own version instead of that of the folder it leads to, matching the
    // rule that links are not followed.
    const auto version = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return NativeTransfer::signature(status);
    };
    std::vector<std::string> entries;
    for (const char* below : {"/x", "/sub", "/sub/y", "/sub/deeper", "/sub-link"})
        entries.push_back(std::string(below) + ":" + version(tree + below));
    // The whole strings are sorted, with the colon and version attached, and this decides the
    // order: '-' sorts before '/', and '/' before ':'. The result is "/sub-link:", "/sub/deeper:",
    // "/sub/y:", "/sub:", "/x:", so a folder comes after its contents. Sorting bare paths would
    // put "/sub" first and give another digest.
    std::sort(entries.begin(), entries.end());
    const auto digestOf = [](const std::vector<std::string>& texts) {
        platform::Sha256 digest;
        for (const auto& text : texts)
            digest.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return platform::lowerHex(digest.finish());
    };
    // The root's version goes in front after the sort and without a path, so it stays first
    // whatever the entries are.
    entries.insert(entries.begin(), version(tree));
    EXPECT_EQ(engine.treeFingerprint(tree), digestOf(entries));
    // Reached through a link to a parent folder, the same tree has the same fingerprint.
    ::symlink(source.c_str(), (folder / "source-link").c_str());
    EXPECT_EQ(engine.treeFingerprint(folder / "source-link" + "/f"), digestOf(entries));
    // A single file has nothing below it, so its fingerprint is the digest of its own version
    // alone.
    EXPECT_EQ(engine.treeFingerprint(tree + "/x"), digestOf({version(tree + "/x")}));
}

} // namespace
} // namespace ferrowin
