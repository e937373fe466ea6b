#include "ServeInProcess.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::makeFolder;
using testing::request;
using testing::serveInProcess;
using testing::TemporaryFolder;
using testing::writeFile;

TEST(Dispatch, ServicesNotServedHereAreUnknown) {
    for (const Service service : {Service::thumbnail, Service::icon}) {
        const auto served = serveInProcess(request(service, "/"));
        EXPECT_EQ(served.error, "Unknown service") << service;
        EXPECT_TRUE(served.events.empty()) << service;
    }
}

TEST(Dispatch, MetadataReportsTheOneItem) {
    TemporaryFolder folder;
    writeFile(folder / "a.txt", "abc");
    const auto served = serveInProcess(request(Service::metadata, folder / "a.txt"));
    EXPECT_THAT(served.kinds(), ElementsAre("metadata", "complete"));
    ASSERT_EQ(served.events[0].items->size(), 1u);
    EXPECT_EQ(served.events[0].items->front()->path, folder / "a.txt");
    EXPECT_EQ(served.events[0].items->front()->metadataComplete, true);
    EXPECT_EQ(serveInProcess(request(Service::metadata, folder / "gone")).error,
              std::strerror(ENOENT));
}

TEST(Dispatch, ResolveLinkReportsTheTargetOrRefusesALoop) {
    TemporaryFolder folder;
    writeFile(folder / "target.txt");
    ASSERT_EQ(::symlink("target.txt", (folder / "link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);

    const auto served = serveInProcess(request(Service::resolveLink, folder / "link"));
    EXPECT_THAT(served.kinds(), ElementsAre("metadata", "complete"));
    EXPECT_EQ(served.events[0].items->front()->path, folder / "target.txt");
    EXPECT_EQ(serveInProcess(request(Service::resolveLink, folder / "target.txt"))
                  .events[0]
                  .items->front()
                  ->path,
              folder / "target.txt");
    for (const char* bad : {"dangling", "loop"})
        EXPECT_EQ(serveInProcess(request(Service::resolveLink, folder / bad)).error,
                  "The link target is unavailable or contains a link loop")
            << bad;
    // Listed, a link takes its target's type.
    const auto typeOf = [&](const char* name) {
        return serveInProcess(request(Service::metadata, folder / name))
            .events[0]
            .items->front()
            ->type;
    };
    EXPECT_EQ(typeOf("link"), typeOf("target.txt"));
}

TEST(Dispatch, FileDropReportsTheDecisionAndTheFolder) {
    TemporaryFolder folder;
    makeFolder(folder / "dest");
    writeFile(folder / "a");
    auto r = request(Service::fileDrop, folder / "dest");
    r.paths = std::vector<std::string>{folder / "a"};
    const auto served = serveInProcess(r);
    EXPECT_THAT(served.kinds(), ElementsAre("file-drop", "complete"));
    EXPECT_EQ(served.events[0].fileDropDecision, FileDropDecision::move);
    EXPECT_TRUE(served.events[0].folderIdentity);
}

} // namespace
} // namespace ferrowin
