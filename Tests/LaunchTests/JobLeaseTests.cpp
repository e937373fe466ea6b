// The job lease: one worker at a time per job, across processes, with nothing left locked by a
// worker that has gone.

#include "TemporaryFolder.hpp"

#include "Model/ServiceError.hpp"
#include "Model/WorkerJobLease.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

const std::string ownedElsewhere =
    "Another worker still owns this operation. Wait for it to stop, then retry.";

std::string leaseFailure(const std::string& root, const Uuid& id) {
    try {
        WorkerJobLease lease(root, id);
    } catch (const ServiceError& error) {
        return error.message();
    }
    return "taken";
}

TEST(WorkerJobLease, TwoLeasesOnOneJobExcludeEachOtherAcrossProcesses) {
    TemporaryFolder folder;
    const std::string root = (folder.path() / "missing/Checkpoints").string();
    const Uuid job = Uuid::random();
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent) | pipe(toChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go;
        WorkerJobLease lease(root, job);
        (void)!write(toParent[1], "L", 1);
        (void)!read(toChild[0], &go, 1); // holds the lease until told
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(toParent[0], &ready, 1), 1);
    EXPECT_EQ(leaseFailure(root, job), ownedElsewhere);
    EXPECT_EQ(leaseFailure(root, Uuid::random()), "taken"); // another job is free

    (void)!write(toChild[1], "G", 1);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(leaseFailure(root, job), "taken");
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST(WorkerJobLease, ReleasingTwiceUnlocksOnceAndLeavesTheFilesInPlace) {
    TemporaryFolder folder;
    const Uuid job = Uuid::random();
    const auto lockFile = folder.path() / job.text() / WorkerJobLease::lockFileName;
    {
        WorkerJobLease first(folder.path().string(), job);
        EXPECT_EQ(leaseFailure(folder.path().string(), job), ownedElsewhere); // same process too
        first.release();
        first.release();
        EXPECT_FALSE(first.held());
        WorkerJobLease second(folder.path().string(), job);
        EXPECT_TRUE(second.held());
    }
    struct stat status {};
    ASSERT_EQ(stat(lockFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(lockFile.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(WorkerJobLease, ARootUnderARegularFileFailsWithTheFileSystemsError) {
    TemporaryFolder folder;
    const auto file = folder.write("plain", "x");
    const Uuid job = Uuid::random();
    EXPECT_THROW(WorkerJobLease((file / "root").string(), job), std::system_error);
    EXPECT_FALSE(fs::exists(file / "root"));
}

} // namespace
} // namespace ferrowin
