// The Linux layer under publication: exclusive rename and exchange, exclusive links, whole-record
// writes and mount detection, on real files.

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"
#include "Platform/FileSystem/MountPoint.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/Synchronizer.hpp"
#include "PublicationFixture.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

namespace ferrowin {
namespace {

using namespace platform;
using testing::contents;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// Each test gets its own temporary folder and a descriptor for it, against which bare names such
// as "a" are resolved. O_PATH is enough for that, as the folder is not read through fd.
class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        fd = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    TemporaryFolder folder;
    int fd = -1;
};

TEST_F(Folders, NoReplaceRenameRefusesATakenNameAndKeepsBoth) {
    writeFile(folder / "a", "new");
    writeFile(folder / "b", "old");
    // A call that succeeds does not clear errno, so it is reset to make sure that EEXIST comes
    // from this rename.
    errno = 0;
    EXPECT_EQ(renameExclusive(fd, "a", fd, "b", RenameMode::noReplace), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(folder / "a"), "new");
    EXPECT_EQ(contents(folder / "b"), "old");
    EXPECT_EQ(renameExclusive(fd, "a", fd, "c", RenameMode::noReplace), 0);
    EXPECT_EQ(contents(folder / "c"), "new");
}

TEST_F(Folders, ExchangeSwapsTwoItems) {
    writeFile(folder / "a", "one");
    makeFolder(folder / "b");
    ASSERT_EQ(renameExclusive(fd, "a", fd, "b", RenameMode::exchange), 0);
    EXPECT_EQ(contents(folder / "b"), "one");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a"));
}

TEST_F(Folders, AFolderIntoItsOwnSubtreeIsARealErrorNotUnsupported) {
    makeFolder(folder / "a/b");
    errno = 0;
    EXPECT_EQ(renameExclusive(fd, "a", fd, "a/b/c", RenameMode::noReplace), -1);
    EXPECT_EQ(errno, EINVAL);
    // The same move again through a descriptor for a/b: the two names no longer show that the
    // target lies inside a, so comparing them could not find the loop.
    const int inner = ::open((folder / "a/b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    errno = 0;
    EXPECT_EQ(renameExclusive(fd, "a", inner, "c", RenameMode::noReplace), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(inner);
    // renameat2 also returns EINVAL where a file system does not know the flag. Once
    // renameExclusive has handed EINVAL back it must count as a real error, or a refused move
    // would be taken for a missing feature.
    EXPECT_FALSE(exclusiveUnsupported(EINVAL));
    EXPECT_TRUE(exclusiveUnsupported(EOPNOTSUPP));
}

TEST_F(Folders, ExclusiveLinkLinksALinkItselfAndNeverReplaces) {
    // The target does not exist, so a link call that followed the symbolic link would fail. The
    // equal inode numbers below show that second is another name for the link itself.
    ASSERT_EQ(::symlink("missing-target", (folder / "link").c_str()), 0);
    writeFile(folder / "taken", "kept");
    ASSERT_EQ(linkExclusive(fd, "link", fd, "second"), 0);
    struct stat a {
    }, b{};
    ::lstat((folder / "link").c_str(), &a);
    ::lstat((folder / "second").c_str(), &b);
    EXPECT_TRUE(S_ISLNK(b.st_mode));
    EXPECT_EQ(a.st_ino, b.st_ino);
    errno = 0;
    EXPECT_EQ(linkExclusive(fd, "link", fd, "taken"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(folder / "taken"), "kept");
}

TEST_F(Folders, RecordWritesReplaceWholeAndLeaveNoTemporaryName) {
    const std::string record = folder / "r.json";
    ASSERT_EQ(writeRecordFile(record, "{\"a\":1}"), 0);
    // The second text is shorter, so bytes left over from the first would show if the file were
    // overwritten in place without being cut.
    ASSERT_EQ(writeRecordFile(record, "{}"), 0);
    EXPECT_EQ(contents(record), "{}");
    struct stat s {};
    ::stat(record.c_str(), &s);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(isRecordWriteName(entry.path().filename().string()));
    // Without this the loop above would also pass if isRecordWriteName recognized nothing.
    EXPECT_TRUE(isRecordWriteName(".record-0123456789abcdef.writing"));
    EXPECT_NE(writeRecordFile(folder / "missing/r.json", "{}"), 0);
}

// Items flushed together are each flushed once, and a failure among them is reported as the
// flush of that item alone reports it, after the others were flushed.
TEST_F(Folders, ItemsFlushedTogetherAreEachFlushedAndAFailureIsReportedAsAlone) {
    for (const char* name : {"a", "b", "c"})
        makeFolder(folder / name);
    writeFile(folder / "a/file", "data");
    const std::vector<std::string> paths{folder / "a", folder / "b", folder / "a/file",
                                         folder / "c"};
    std::mutex guard;
    // A multiset keeps repeats, so a path flushed twice would make the comparison fail. The
    // callback takes the lock because it may run on several threads at once.
    std::multiset<std::string> flushed;
    std::string failing;
    // Stands in for the real flush and fails like it, with -1 and errno, for the one path in
    // failing. While failing is empty no path matches.
    const auto failures = [&](const std::string& path, int fd) {
        const std::lock_guard lock(guard);
        flushed.insert(path);
        if (path == failing) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    // Uses a new Synchronizer for each call, so no state of the object carries over to the next;
    // an empty result means no ServiceError was thrown.
    const auto message = [&](const std::function<void(Synchronizer&)>& flush) {
        Job job = Job::make(OperationKind::copy, {}, folder.path());
        Synchronizer synchronizer(job, folder / "state", {}, failures);
        try {
            flush(synchronizer);
        } catch (const ServiceError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(message([&](Synchronizer& it) { it.synchronizeTogether(paths); }), "");
    EXPECT_EQ(flushed, std::multiset<std::string>(paths.begin(), paths.end()));
    failing = folder / "b";
    flushed.clear();
    const std::string together = message([&](Synchronizer& it) { it.synchronizeTogether(paths); });
    // b is second of four, yet all four were flushed. This is counted before the last line, whose
    // single flush adds to the set again.
    EXPECT_EQ(flushed.size(), paths.size());
    EXPECT_NE(together, "");
    EXPECT_EQ(together, message([&](Synchronizer& it) { it.synchronize(failing); }));
}

// A job flushes two or three items together at every step: the flushes of one batch wait
// together, on the same few threads from batch to batch, not on a new thread each.
TEST_F(Folders, FlushesTogetherWaitSideBySideOnThreadsKeptFromBatchToBatch) {
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        makeFolder(folder / name);
        paths.push_back(folder / name);
    }
    std::mutex guard;
    std::condition_variable arrived;
    std::size_t entered = 0;
    bool apart = false; // a flush that waited in vain for the others of its batch
    std::set<pid_t> threads;
    const auto together = [&](const std::string&, int fd) {
        std::unique_lock lock(guard);
        threads.insert(::gettid());
        // Gives the count at which the caller's batch is complete. With three paths, the flushes
        // that find entered at 0, 1 and 2 wait for 3, and those that find 3, 4 and 5 wait for 6.
        const std::size_t batchEnd = (entered++ / paths.size() + 1) * paths.size();
        arrived.notify_all();
        // Waiting releases the lock, so the others can enter. Flushes run one after another would
        // leave the first waiting its ten seconds and set apart.
        if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= batchEnd; }))
            apart = true;
        // Holding the lock during fsync would make the flushes of a batch run one by one.
        lock.unlock();
        return ::fsync(fd);
    };
    Job job = Job::make(OperationKind::copy, {}, folder.path());
    Synchronizer synchronizer(job, folder / "state", {}, together);
    for (int batch = 0; batch < 50 && !apart; ++batch)
        synchronizer.synchronizeTogether(paths);
    EXPECT_FALSE(apart);
    EXPECT_EQ(threads.size(), paths.size()); // the caller and two kept threads
}

TEST_F(Folders, MountRootsAreFoundByMountIdForTmpfsAndBindMounts) {
    if (!testing::canMount())
        GTEST_SKIP() << "mounting a tmpfs and a bind mount needs root";
    makeFolder(folder / "shown");
    testing::TmpfsMount tmpfs(folder.path());
    // The bind mount shows a folder of the same file system at a second place, so its device
    // equals the parent's and only the mount differs.
    testing::BindMount bind(folder / "shown", folder.path());
    ASSERT_TRUE(tmpfs.mounted()) << tmpfs.error();
    ASSERT_TRUE(bind.mounted()) << bind.error();
    MountStatus parent, plain, volume, bound;
    ASSERT_EQ(mountStatus(folder.path(), true, parent), 0);
    ASSERT_EQ(mountStatus(folder / "shown", false, plain), 0);
    ASSERT_EQ(mountStatus(tmpfs.path(), false, volume), 0);
    ASSERT_EQ(mountStatus(bind.path(), false, bound), 0);
    EXPECT_FALSE(isMountBoundary(plain, parent));
    EXPECT_TRUE(isMountBoundary(volume, parent));
    EXPECT_EQ(bound.device, parent.device); // the device alone cannot tell
    EXPECT_TRUE(isMountBoundary(bound, parent));
}

} // namespace
} // namespace ferrowin
