// Moves and copies onto FUSE volumes through the bundle's real worker, with the kernel's default
// attribute cache: bindfs as it is, bindfs ignoring mode changes (as NTFS and FAT volumes do),
// and fusefat. Each arrives whole at the first attempt, the originals of a move go, and nothing
// staged is left behind.

#include "FuseVolume.hpp"
#include "ProbeRun.hpp"

#include <sys/xattr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using ::testing::IsEmpty;
using namespace testing;

class FuseVolumeWorker : public ProbeJobs {
protected:
    // A small tree: a file of several chunks, a nested folder and a file in it.
    void buildSmallTree(const std::string& root) {
        makeFolder(root);
        makeFolder(root + "/inner");
        writePattern(root + "/big.bin", 3 * 1048576 + 5, 4);
        writeFile(root + "/inner/a.txt", "a");
        writeFile(root + "/note.txt", "note");
    }
};

struct Volume {
    const char* name;
    const char* program;
    const char* options; // bindfs's; fusefat takes none here
    bool keepsAttributes;
};

TEST_F(FuseVolumeWorker, AMoveAndACopyArriveWholeAtTheFirstAttempt) {
    const Volume volumes[] = {
        {"bindfs", "/usr/bin/bindfs", "", true},
        {"bindfs ignoring mode changes", "/usr/bin/bindfs", "--chmod-ignore", true},
        {"fusefat", "/usr/bin/fusefat", "", false}};
    const ConflictReply approve{"useDestinationPermissions", std::nullopt, true};
    int index = 0;
    for (const auto& volume : volumes) {
        SCOPED_TRACE(volume.name);
        const std::string mounted = folder / ("fuse" + std::to_string(index));
        const std::string command =
            std::string(volume.program).ends_with("fusefat")
                ? FuseMount::fusefat(folder / "fat.img", mounted, 64)
                : FuseMount::bindfs(folder / ("backing" + std::to_string(index)), mounted,
                                    volume.options);
        ++index;
        const FuseMount fuse(volume.program, command, mounted);
        if (!fuse.mounted())
            GTEST_SKIP() << "cannot mount " << volume.name << " here (needs root, /dev/fuse and "
                         << volume.program << ")";
        const std::string tree = source + "/tree" + std::to_string(index);
        buildSmallTree(tree);
        if (volume.keepsAttributes) {
            ASSERT_EQ(::setxattr((tree + "/note.txt").c_str(), "user.k", "v", 1, 0), 0);
        }
        const std::string file = source + "/file" + std::to_string(index) + ".bin";
        writePattern(file, 1048576 + 3, 9);
        const std::string name = tree.substr(tree.rfind('/'));
        const std::string big = readFile(tree + "/big.bin"), data = readFile(file);

        const WorkerEvent copied = run(boundJob(OperationKind::copy, {tree}, fuse.path()),
                                       {approve, approve, approve, approve});
        ASSERT_EQ(copied.kind, EventKind::completed) << copied.message.value_or("");
        EXPECT_EQ(readFile(fuse.path() + name + "/big.bin"), big);
        std::filesystem::remove_all(fuse.path() + name);

        const WorkerEvent moved = run(boundJob(OperationKind::move, {tree, file}, fuse.path()),
                                      {approve, approve, approve, approve});
        ASSERT_EQ(moved.kind, EventKind::completed) << moved.message.value_or("");
        EXPECT_EQ(readFile(fuse.path() + name + "/big.bin"), big);
        EXPECT_EQ(readFile(fuse.path() + name + "/inner/a.txt"), "a");
        EXPECT_EQ(readFile(fuse.path() + file.substr(file.rfind('/'))), data);
        EXPECT_FALSE(present(tree));
        EXPECT_FALSE(present(file));
        EXPECT_THAT(stagingNames(fuse.path()), IsEmpty());
    }
}

} // namespace
} // namespace ferrowin
