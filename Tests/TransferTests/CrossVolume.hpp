#pragma once
// What the tests of moves between volumes share: a second volume (a tmpfs the test mounts, so
// they need root), and a tree that holds everything a move must carry over: nested folders, a
// file of several chunks, a hard-linked pair, a symbolic link, "user." attributes, an access
// ACL with a named entry, a default ACL and a folder mode of its own.

#include "TransferFixture.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowin::testing {

inline void setAcl(const std::string& path, acl_type_t type, const char* text) {
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path;
    acl_free(acl);
}

inline void buildTree(const std::string& root) {
    makeFolder(root);
    makeFolder(root + "/inner");
    makeFolder(root + "/inner/deeper");
    writePattern(root + "/big.bin", 1048576 + 7, 3); // two chunks
    writeFile(root + "/inner/a.txt", "a");
    ASSERT_EQ(::link((root + "/inner/a.txt").c_str(), (root + "/inner/b.txt").c_str()), 0);
    ASSERT_EQ(::symlink("inner/a.txt", (root + "/link").c_str()), 0);
    writeFile(root + "/inner/deeper/c.txt", "c");
    ASSERT_EQ(::setxattr((root + "/inner/a.txt").c_str(), "user.k", "v", 1, 0), 0);
    ASSERT_EQ(::setxattr((root + "/inner").c_str(), "user.folder", "f", 1, 0), 0);
    setAcl(root + "/big.bin", ACL_TYPE_ACCESS, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    setAcl(root + "/inner/deeper", ACL_TYPE_DEFAULT, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---");
    ::chmod((root + "/inner").c_str(), 0751);
}

// A main-volume folder and a tmpfs beside it; the test skips when nothing can be mounted. The
// checkpoint folders live on the tmpfs, where their many flushes cost little.
class TwoVolumes : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string main = folder / "main";
    std::unique_ptr<TmpfsMount> volume;
    std::string checkpoints;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a second volume (tmpfs) needs root";
        makeFolder(main);
        volume = std::make_unique<TmpfsMount>(folder.path());
        if (!volume->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(volume->error());
        ASSERT_NE(statusOf(main).st_dev, statusOf(volume->path()).st_dev);
        checkpoints = volume->path() + "/checkpoints";
        makeFolder(checkpoints);
    }

    const std::string& other() const { return volume->path(); }

    // The job's own checkpoint folder.
    std::string jobFolder(const Job& job) const { return checkpoints + "/" + job.id.text(); }
};

} // namespace ferrowin::testing
