// Folder watching end to end: the bundle's real worker watches a real folder and the tests
// change it, waiting for each frame (with a bound) before the next change.

#include "BundleClient.hpp"
#include "Model/VersionStrings.hpp"
#include "Publication/StagingName.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace ferrowin {
namespace {

using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

constexpr auto frameWait = std::chrono::seconds(20);

class FolderWatch : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolder(folder / "real/sub/deeper");
        ASSERT_EQ(::symlink("real", (folder / "alias").c_str()), 0);
    }
    void TearDown() override {
        if (events)
            client.cancel(request.id);
    }

    // Watches the folder through the link, so that items must come with logical paths.
    void watch(const std::string& path) {
        request = WorkerRequest::make(Service::watch, path);
        events = client.follow(request);
        const auto ready = next();
        ASSERT_EQ(ready.kind, EventKind::watchReady) << ready.message.value_or("");
    }
    WorkerEvent next() {
        auto event = events->next(frameWait);
        if (!event)
            throw std::runtime_error("no frame came");
        return std::move(*event);
    }
    void expectBareChange(EventKind kind, const std::string& label) {
        const auto event = next();
        EXPECT_EQ(event.kind, kind) << label;
        EXPECT_FALSE(event.items) << label;
    }
    std::string real(const std::string& relative) const { return folder / ("real/" + relative); }

    testing::Client client;
    TemporaryFolder folder;
    WorkerRequest request;
    std::shared_ptr<testing::EventQueue> events;
};

std::string currentVersion(const std::string& path) {
    struct statx status {};
    ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status);
    return metadataVersion(status);
}

TEST_F(FolderWatch, ANewFileAndAChangedFileArriveAsItemsUnderTheLogicalFolder) {
    writeFile(real("notes.txt"), "first");
    watch(folder / "alias");

    writeFile(real("new.txt"), "hello");
    auto event = next();
    ASSERT_EQ(event.kind, EventKind::changed);
    ASSERT_TRUE(event.items);
    ASSERT_EQ(event.items->size(), 1u);
    EXPECT_EQ((*event.items)[0]->path, folder / "alias/new.txt");
    EXPECT_EQ((*event.items)[0]->size, 5);

    writeFile(real("notes.txt"), "rewritten text");
    event = next();
    ASSERT_EQ(event.kind, EventKind::changed);
    ASSERT_TRUE(event.items);
    ASSERT_EQ(event.items->size(), 1u);
    const FileItem& item = (*event.items)[0];
    EXPECT_EQ(item->path, folder / "alias/notes.txt");
    EXPECT_EQ(item->size, 14);
    EXPECT_EQ(item->metadataVersion, currentVersion(real("notes.txt")));
}

// A job stages a copy under a hidden name and renames it into place: the folder's rows gain the
// published file, never the staging item.
TEST_F(FolderWatch, AFilePublishedFromItsStagingNameArrivesAsItsItemAlone) {
    watch(folder / "alias");
    const std::string staged =
        real(StagingName::keyed(Uuid::random().text(), "/src/a.txt", StagingName::partial));
    writeFile(staged, "copied");
    ASSERT_EQ(std::rename(staged.c_str(), real("a.txt").c_str()), 0);
    const auto event = next();
    ASSERT_EQ(event.kind, EventKind::changed);
    ASSERT_TRUE(event.items);
    ASSERT_EQ(event.items->size(), 1u);
    EXPECT_EQ((*event.items)[0]->path, folder / "alias/a.txt");
    EXPECT_EQ((*event.items)[0]->size, 6);
}

TEST_F(FolderWatch, ChangesThatCannotBePatchedAreABareChange) {
    writeFile(real("gone.txt"));
    writeFile(real("old name.txt"));
    watch(folder / "alias");

    ASSERT_EQ(::unlink(real("gone.txt").c_str()), 0);
    expectBareChange(EventKind::changed, "removed");
    ASSERT_EQ(std::rename(real("old name.txt").c_str(), real("new name.txt").c_str()), 0);
    expectBareChange(EventKind::changed, "renamed");
    makeFolder(real("new folder"));
    expectBareChange(EventKind::changed, "new subfolder");
    ASSERT_EQ(::symlink("new name.txt", real("link").c_str()), 0);
    expectBareChange(EventKind::changed, "new link");
    // Past 256 files, reading the folder again is cheaper than a patch.
    for (int i = 0; i < 300; ++i)
        writeFile(real("file " + std::to_string(i)));
    expectBareChange(EventKind::changed, "300 files at once");
}

TEST_F(FolderWatch, DeeperChangesAreDescendantsChangedAndContentsBelowAreIgnored) {
    writeFile(real("top.txt"), "top");
    watch(folder / "alias");

    writeFile(real("sub/deeper/new.txt"), "deep");
    expectBareChange(EventKind::descendantsChanged, "a file two levels down");
    // A new folder below is watched too.
    makeFolder(real("sub/fresh"));
    expectBareChange(EventKind::descendantsChanged, "a new subfolder below");
    writeFile(real("sub/fresh/inside.txt"));
    expectBareChange(EventKind::descendantsChanged, "a file in the new subfolder");

    // Contents changing deeper down write nothing: the next frame is the direct change.
    writeFile(real("sub/deeper/new.txt"), "deeper still");
    writeFile(real("top.txt"), "top again");
    const auto event = next();
    ASSERT_EQ(event.kind, EventKind::changed);
    ASSERT_TRUE(event.items);
    ASSERT_EQ(event.items->size(), 1u);
    EXPECT_EQ((*event.items)[0]->path, folder / "alias/top.txt");
}

TEST_F(FolderWatch, TheWatchedFolderMovedAwayIsABareChange) {
    watch(real("sub"));
    ASSERT_EQ(std::rename(real("sub").c_str(), real("moved").c_str()), 0);
    expectBareChange(EventKind::changed, "moved away");
}

TEST_F(FolderWatch, AnOverflowingQueueIsReadAsAMustRescan) {
    writeFile(real("sub/deeper/a"));
    writeFile(real("sub/deeper/b"));
    watch(folder / "alias");

    // Stopped, the worker cannot read: alternating writes (which the kernel does not merge)
    // overflow its queue. Content changes that deep alone would write nothing.
    client.pause(request.id);
    const int a = ::open(real("sub/deeper/a").c_str(), O_WRONLY | O_CLOEXEC);
    const int b = ::open(real("sub/deeper/b").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int i = 0; i < 40000; ++i)
        ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
    ::close(a);
    ::close(b);
    client.resume(request.id);
    expectBareChange(EventKind::changed, "overflow");
}

} // namespace
} // namespace ferrowin
