// The guards against changing volume roots, mount points and the application's own state.

#include "Publication/MutationSafety.hpp"

#include "Model/ServiceError.hpp"
#include "ServiceErrorMessage.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ferrowin {
namespace {

using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// The default layout: <support>/Checkpoints and <support>/state.sqlite beside it.
class Guards : public ::testing::Test {
protected:
    // The variable is cleared before every test because a value inherited from the shell would
    // name another state database, and the refusals expected for the file in the support folder
    // would not come.
    void SetUp() override {
        ::unsetenv("TARNQUILL_APP_STATE");
        makeFolder(checkpoints);
        makeFolder(checkpoints + "/JOB");
        writeFile(support + "/state.sqlite");
        makeFolder(folder / "items");
        writeFile(folder / "items/file", "x");
    }
    // Validates a list of one path, so the refusal can only be due to that path. The path is
    // streamed into the failure text because callers run this inside loops.
    void refuses(const std::string& path, const std::string& message) {
        EXPECT_EQ(messageOf([&] { MutationSafety::validate({path}, checkpoints); }), message)
            << path;
    }

    // The folder has to stay the first member: the two strings below are built from it by their
    // default initialisers, which run in declaration order.
    TemporaryFolder folder;
    std::string support = folder / "support";
    std::string checkpoints = support + "/Checkpoints";
};

TEST_F(Guards, RootsAndUnnamedPaths) {
    // The last two paths end in "." and "..", which name no entry of their own, so they get the
    // same refusal as "/".
    for (const char* path : {"/", "/tmp/.", "/tmp/.."})
        refuses(path, "Filesystem roots cannot be changed by file operations");
    // A path where nothing exists passes as well: being absent is no reason for this guard to
    // refuse.
    EXPECT_NO_THROW(
        MutationSafety::validate({folder / "items/file", folder / "missing"}, checkpoints));
}

TEST_F(Guards, RecoveryDataAndStateFiles) {
    refuses(checkpoints + "/JOB",
            "Ferrowin's active recovery files cannot be changed while the app is running");
    // The empty suffix stands for the database itself; the other two are the companion files
    // SQLite keeps beside it in write-ahead mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        writeFile(support + "/state.sqlite" + suffix);
        refuses(support + "/state.sqlite" + suffix,
                "Ferrowin's active state files cannot be moved or deleted while the app is "
                "running");
    }
    // A near miss: the name starts with "state.sqlite" but is none of the three guarded names, so
    // a plain prefix comparison would wrongly refuse it.
    writeFile(support + "/state.sqlite-journal2");
    EXPECT_NO_THROW(MutationSafety::validate({support + "/state.sqlite-journal2"}, checkpoints));
    // Moving a parent would carry the checkpoints and the database along, so the refusal has to
    // reach up through every tested level: the support folder and the folder above it.
    for (const std::string& above : {support, folder.path().string()})
        refuses(above, "This folder contains Ferrowin's active operation data and cannot be "
                       "moved or deleted while the app is running");
    // The link itself is the selected item, and changing it leaves the checkpoint folder where it
    // is. The last component must therefore not be followed, unlike links among the parents, which
    // OneGuardForManyItems expects to be resolved.
    ASSERT_EQ(::symlink(checkpoints.c_str(), (folder / "items/link").c_str()), 0);
    EXPECT_NO_THROW(MutationSafety::validate({folder / "items/link"}, checkpoints));
}

TEST_F(Guards, StateDatabaseFromTheEnvironment) {
    writeFile(folder / "items/other.sqlite");
    ::setenv("TARNQUILL_APP_STATE", (folder / "items/other.sqlite").c_str(), 1);
    refuses(folder / "items/other.sqlite",
            "Ferrowin's active state files cannot be moved or deleted while the app is running");
    // The variable replaces the default location rather than adding to it: the file beside the
    // checkpoints is now an ordinary item.
    EXPECT_NO_THROW(MutationSafety::validate({support + "/state.sqlite"}, checkpoints));
    ::unsetenv("TARNQUILL_APP_STATE");
}

TEST_F(Guards, MountPointsInsideASelectionTmpfsAndBind) {
    if (!testing::canMount())
        GTEST_SKIP() << "mounting a tmpfs and a bind mount needs root";
    testing::TmpfsMount tmpfs(folder / "items");
    makeFolder(folder / "elsewhere");
    testing::BindMount bind(folder / "elsewhere", folder / "items");
    ASSERT_TRUE(tmpfs.mounted());
    ASSERT_TRUE(bind.mounted());
    // The bind mount shows a folder of the same file system, so it has the device number of its
    // surroundings and a comparison of device numbers alone would miss it. The tmpfs has a number
    // of its own.
    for (const auto& mountPoint : {tmpfs.path(), bind.path()}) {
        refuses(mountPoint, "Mounted volumes cannot be moved or deleted as folders");
        EXPECT_EQ(messageOf([&] { MutationSafety::validateDestination(mountPoint, checkpoints); }),
                  "Mounted volumes cannot be moved or deleted as folders");
    }
    // Only the mount point is refused; an item inside the mounted volume can still be changed.
    writeFile(tmpfs.path() + "/top", "x");
    EXPECT_NO_THROW(MutationSafety::validate({tmpfs.path() + "/top"}, checkpoints));
}

TEST_F(Guards, DestinationGuard) {
    EXPECT_EQ(messageOf([&] {
                  MutationSafety::validateDestination(checkpoints + "/JOB/new", checkpoints);
              }),
              "Ferrowin's active recovery folder cannot be used as an operation destination");
    // SetUp creates no "-wal" file, so this destination is refused by its name although nothing is
    // there yet.
    EXPECT_EQ(messageOf([&] {
                  MutationSafety::validateDestination(support + "/state.sqlite-wal", checkpoints);
              }),
              "Ferrowin's active state files cannot be replaced by file operations");
    // A free name and an existing file both pass. Whether the destination is taken is settled
    // later, by StagedPublication::publish.
    EXPECT_NO_THROW(MutationSafety::validateDestination(folder / "items/new", checkpoints));
    EXPECT_NO_THROW(MutationSafety::validateDestination(folder / "items/file", checkpoints));
}

// One guard serves a whole job: items reached through a linked parent are still resolved at each
// call, and a checkpoint root that appears after the first item is still guarded.
TEST_F(Guards, OneGuardForManyItems) {
    const std::string later = folder / "later/Checkpoints";
    MutationSafety::Guard guard(later);
    EXPECT_NO_THROW(guard.validateDestination(folder / "items/new"));
    makeFolder(later + "/JOB");
    EXPECT_EQ(messageOf([&] { guard.validateDestination(later + "/JOB/new"); }),
              "Ferrowin's active recovery folder cannot be used as an operation destination");

    MutationSafety::Guard job(checkpoints);
    EXPECT_NO_THROW(job.validate({folder / "items/file"}));
    // The "top" link points at a folder that contains the link itself. That is harmless as long as
    // only the components of the given path are followed.
    ASSERT_EQ(::symlink(support.c_str(), (folder / "items/alias").c_str()), 0);
    ASSERT_EQ(::symlink(folder.path().c_str(), (folder / "items/top").c_str()), 0);
    // Resolved through the links, the three paths become support/state.sqlite, the support folder,
    // and support/Checkpoints/JOB. Each one thus meets a different rule: state file, parent of the
    // operation data, recovery file.
    const std::pair<std::string, std::string> refused[] = {
        {folder / "items/alias/state.sqlite",
         "Ferrowin's active state files cannot be moved or deleted while the app is running"},
        {folder / "items/top/support",
         "This folder contains Ferrowin's active operation data and cannot be moved or deleted "
         "while the app is running"},
        {folder / "items/alias/Checkpoints/JOB",
         "Ferrowin's active recovery files cannot be changed while the app is running"},
    };
    for (const auto& [path, message] : refused) {
        EXPECT_EQ(messageOf([&] { job.validate({path}); }), message) << path;
        // An accepted call after each refusal shows that a refusal leaves the guard usable, and
        // that moving on to another parent does not reuse the answer for the last one.
        EXPECT_NO_THROW(job.validateDestination(folder / "items/new"));
    }
    EXPECT_EQ(messageOf([&] { job.validateDestination(folder / "items/alias/state.sqlite-shm"); }),
              "Ferrowin's active state files cannot be replaced by file operations");
}

TEST(GuardText, ContainsComparesWholeComponents) {
    // A path contains itself. "/ab" begins with the text "/a" but is a sibling, so the match has
    // to end at a separator. The root needs care of its own: appending a separator to "/" gives
    // "//", which is a prefix of no ordinary path.
    EXPECT_TRUE(MutationSafety::contains("/a", "/a"));
    EXPECT_TRUE(MutationSafety::contains("/a", "/a/b"));
    EXPECT_FALSE(MutationSafety::contains("/a", "/ab"));
    EXPECT_TRUE(MutationSafety::contains("/", "/anything"));
}

} // namespace
} // namespace ferrowin
