// The inotify layer on its own: the bound on watched folders and what a new folder past it
// reports. The translation of each change is shown through the real worker (label watch).

#include "Platform/FolderEvents/FolderEvents.hpp"

#include "../FerrowinWorkerTests/TestFolders.hpp"

#include <gtest/gtest.h>

namespace ferrowin::platform {
namespace {

using ferrowin::testing::makeFolder;
using ferrowin::testing::TemporaryFolder;
using ferrowin::testing::writeFile;

constexpr std::chrono::milliseconds latency(50);

bool has(const std::vector<FolderEvent>& events, const std::string& path, std::uint32_t flags) {
    for (const auto& event : events)
        if (event.path == path && (event.flags & flags) == flags)
            return true;
    return false;
}

TEST(FolderEvents, FoldersPastTheBoundAreLeftUnwatchedAndANewOneAsksForARescan) {
    TemporaryFolder folder;
    makeFolder(folder / "a/deep");
    makeFolder(folder / "b");
    FolderEventStream stream(3);
    stream.start(folder.path());
    // Nearest first: the folder, a and b; a/deep is past the bound.
    EXPECT_EQ(stream.watchedFolders(), 3u);

    writeFile(folder / "b/file");
    auto events = stream.next(latency);
    EXPECT_TRUE(has(events, folder / "b/file", FolderEventFlag::itemCreated));

    makeFolder(folder / "c");
    events = stream.next(latency);
    EXPECT_TRUE(
        has(events, folder / "c", FolderEventFlag::itemCreated | FolderEventFlag::itemIsDir));
    EXPECT_TRUE(has(events, folder.path(), FolderEventFlag::mustScanSubDirs));
}

TEST(FolderEvents, AFolderThatCannotBeWatchedFailsToStart) {
    TemporaryFolder folder;
    FolderEventStream stream;
    EXPECT_THROW(stream.start(folder / "missing"), std::system_error);
}

} // namespace
} // namespace ferrowin::platform
