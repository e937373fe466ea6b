// The thumbnail helper end to end: "thumbnail" and "icon" requests through the worker client,
// the input prepared by the bundle's general worker and rendered by the confined helper.

#include "BundleClient.hpp"
#include "MediaFixtures.hpp"
#include "SanitizerReports.hpp"
#include "TestFolders.hpp"
#include "Protocol/ThumbnailPixels.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace ferrowin {
namespace {

using testing::Client;
using testing::Listing;
using testing::TemporaryFolder;
using testing::writeFile;

constexpr std::int64_t iconFrameBytes = 16 + 256 * 256 * 4;

WorkerRequest thumbnailRequest(const std::string& service, const std::string& path) {
    return WorkerRequest::make(service, path);
}

// The one frame the request answered with.
std::optional<ThumbnailPixels> frameOf(const Listing& listing) {
    EXPECT_FALSE(listing.failure) << listing.failure.value_or("");
    if (listing.events.size() != 1 || listing.events[0].kind != "thumbnail" ||
        !listing.events[0].data) {
        ADD_FAILURE() << ::testing::PrintToString(listing.kinds()) << " "
                      << (listing.events.empty() ? "" : listing.events[0].message.value_or(""));
        return std::nullopt;
    }
    return ThumbnailPixels::decode(*listing.events[0].data);
}

class ThumbnailHelper : public ::testing::Test {
protected:
    void TearDown() override { reports.check(); }

    testing::SanitizerReports reports; // first: set before any helper starts
    TemporaryFolder folder;
    Client client;
};

TEST_F(ThumbnailHelper, AnIconRequestGivesTheIconFrame) {
    const std::string path = folder.path() + "/notes.txt";
    writeFile(path, "text");
    const auto frame = frameOf(client.run(thumbnailRequest("icon", path)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes));
    EXPECT_EQ(frame->width(), 256);
    EXPECT_EQ(frame->height(), 256);
}

struct MediaCase {
    const char* name;
    std::function<void(const std::string&)> write;
    std::int64_t width;
    std::int64_t height;
};

TEST_F(ThumbnailHelper, GeneratedFilesGiveFramesOfTheirFittedSize) {
    const std::vector<MediaCase> cases{
        {"photo.jpg", [](const std::string& p) { testing::writeImage(p, 640, 480, "jpeg"); }, 256, 192},
        {"wide.png", [](const std::string& p) { testing::writeImage(p, 300, 100, "png"); }, 256, 85},
        {"small.png", [](const std::string& p) { testing::writeImage(p, 40, 30, "png"); }, 40, 30},
        {"tall.webp", [](const std::string& p) { testing::writeImage(p, 100, 400, "webp"); }, 64, 256},
        {"drawing.svg",
         [](const std::string& p) {
             writeFile(p, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"25\">"
                          "<rect width=\"50\" height=\"25\" fill=\"red\"/></svg>");
         },
         256, 128},
        {"camera.heic", [](const std::string& p) { testing::writeHeic(p, 320, 240); }, 256, 192},
        {"clip.mp4", [](const std::string& p) { testing::writeMp4(p, 160, 120); }, 160, 120},
    };
    for (const auto& media : cases) {
        const std::string path = folder.path() + "/" + media.name;
        media.write(path);
        const auto frame = frameOf(client.run(thumbnailRequest("thumbnail", path)));
        ASSERT_TRUE(frame) << media.name;
        EXPECT_EQ(frame->width(), media.width) << media.name;
        EXPECT_EQ(frame->height(), media.height) << media.name;
    }
}

TEST_F(ThumbnailHelper, FilesThatCannotBeDecodedFallBackToTheIcon) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases{
        {"truncated.png",
         [](const std::string& p) {
             testing::writeImage(p, 200, 200, "png");
             std::filesystem::resize_file(p, 120);
         }},
        {"hostile.jpg", [](const std::string& p) { writeFile(p, std::string(4096, '\xff')); }},
        {"huge.png", [](const std::string& p) { testing::writePngHeader(p, 30000, 30000); }},
        {"empty.mp4", [](const std::string& p) { writeFile(p, "not a movie"); }},
    };
    for (const auto& [name, write] : cases) {
        const std::string path = folder.path() + "/" + name;
        write(path);
        const auto frame = frameOf(client.run(thumbnailRequest("thumbnail", path)));
        ASSERT_TRUE(frame) << name;
        EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes)) << name;
    }
}

TEST_F(ThumbnailHelper, AnExpectedVersionThatDiffersGivesTheIcon) {
    const std::string path = folder.path() + "/photo.png";
    testing::writeImage(path, 64, 64, "png");
    WorkerRequest request = thumbnailRequest("thumbnail", path);
    request.expectedThumbnailVersion = "1:2:3";
    const auto frame = frameOf(client.run(request));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes));
}

} // namespace
} // namespace ferrowin
