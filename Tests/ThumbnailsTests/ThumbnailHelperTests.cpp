// The thumbnail helper end to end: "thumbnail" and "icon" requests through the worker client,
// the input prepared by the bundle's general worker and rendered by the confined helper.

#include "BundleClient.hpp"
#include "EveryThreadProbe.hpp"
#include "MediaFixtures.hpp"
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "SanitizerReports.hpp"
#include "TestFolders.hpp"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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

WorkerRequest thumbnailRequest(Service service, const std::string& path) {
    return WorkerRequest::make(service, path);
}

// The one frame the request answered with.
std::optional<ThumbnailPixels> frameOf(const Listing& listing) {
    EXPECT_FALSE(listing.failure) << listing.failure.value_or("");
    if (listing.events.size() != 1 || listing.events[0].kind != EventKind::thumbnail ||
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
    const std::string path = folder / "notes.txt";
    writeFile(path, "text");
    const auto frame = frameOf(client.run(thumbnailRequest(Service::icon, path)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes));
    EXPECT_EQ(frame->width(), 256);
    EXPECT_EQ(frame->height(), 256);
}

// A link shows what it leads to with the link emblem in the bottom-right quarter; a link that
// leads nowhere shows another emblem.
TEST_F(ThumbnailHelper, LinksShowTheirTargetsIconWithAnEmblem) {
    const std::string base = folder.path();
    std::filesystem::create_directory(base + "/Folder");
    writeFile(base + "/notes.txt", "text");
    std::filesystem::create_directory_symlink(base + "/Folder", base + "/to folder");
    std::filesystem::create_symlink(base + "/notes.txt", base + "/to notes.txt");
    std::filesystem::create_symlink(base + "/gone.txt", base + "/broken.txt");
    const auto icon = [&](const std::string& name) {
        const auto frame = frameOf(client.run(thumbnailRequest(Service::icon, base + "/" + name)));
        EXPECT_TRUE(frame) << name;
        return frame ? QImage(frame->pixels(), 256, 256, 256 * 4,
                              QImage::Format_RGBA8888_Premultiplied)
                           .copy()
                     : QImage();
    };
    const QImage folderIcon = icon("Folder");
    const QImage folderLink = icon("to folder");
    const QImage noteLink = icon("to notes.txt");
    const QImage broken = icon("broken.txt");
    ASSERT_FALSE(folderIcon.isNull());
    // The top-left quarter is the target's icon; the emblem changes the bottom-right one.
    EXPECT_EQ(folderLink.copy(0, 0, 128, 128), folderIcon.copy(0, 0, 128, 128));
    EXPECT_NE(folderLink.copy(128, 128, 128, 128), folderIcon.copy(128, 128, 128, 128));
    EXPECT_NE(noteLink.copy(128, 128, 128, 128), broken.copy(128, 128, 128, 128));
}

struct MediaCase {
    const char* name;
    std::function<void(const std::string&)> write;
    std::int64_t width;
    std::int64_t height;
};

TEST_F(ThumbnailHelper, GeneratedFilesGiveFramesOfTheirFittedSize) {
    const std::vector<MediaCase> cases{
        {"photo.jpg", [](const std::string& p) { testing::writeImage(p, 640, 480, "jpeg"); }, 256,
         192},
        {"turned.jpg", [](const std::string& p) { testing::writeTurnedJpeg(p, 640, 480); }, 192,
         256},
        {"wide.png", [](const std::string& p) { testing::writeImage(p, 300, 100, "png"); }, 256,
         85},
        {"small.png", [](const std::string& p) { testing::writeImage(p, 40, 30, "png"); }, 40, 30},
        {"tall.webp", [](const std::string& p) { testing::writeImage(p, 100, 400, "webp"); }, 64,
         256},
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
        const std::string path = folder / media.name;
        media.write(path);
        const auto frame = frameOf(client.run(thumbnailRequest(Service::thumbnail, path)));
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
        const std::string path = folder / name;
        write(path);
        const auto frame = frameOf(client.run(thumbnailRequest(Service::thumbnail, path)));
        ASSERT_TRUE(frame) << name;
        EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes)) << name;
    }
}

TEST_F(ThumbnailHelper, AnExpectedVersionThatDiffersGivesTheIcon) {
    const std::string path = folder / "photo.png";
    testing::writeImage(path, 64, 64, "png");
    WorkerRequest request = thumbnailRequest(Service::thumbnail, path);
    request.expectedThumbnailVersion = "1:2:3";
    const auto frame = frameOf(client.run(request));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes));
}

// The preview's text comes from the helper, read through the input the general worker made: a
// text file's beginning up to the limit, nothing from a file that holds no text, and an error
// at once for a FIFO, which no process of the chain opens.
TEST_F(ThumbnailHelper, APreviewTextRequestReadsTheBeginningOfTheFile) {
    const std::string base = folder.path();
    const std::string longText(ThumbnailWorkerContract::maximumTextBytes + 100, 'x');
    writeFile(base + "/notes", "The first line\n");
    writeFile(base + "/long.log", longText);
    writeFile(base + "/data.bin", std::string("\x7f"
                                              "ELF\0\0\1",
                                              7));
    ASSERT_EQ(::mkfifo((base + "/pipe.txt").c_str(), 0600), 0);
    const auto answer = [&](const std::string& name) {
        const Listing listing =
            client.run(WorkerRequest::make(Service::previewText, base + "/" + name));
        EXPECT_FALSE(listing.failure) << name << " " << listing.failure.value_or("");
        EXPECT_EQ(listing.events.size(), 1u) << name;
        return listing.events.empty() ? WorkerEvent(EventKind::complete) : listing.events[0];
    };
    const WorkerEvent notes = answer("notes");
    EXPECT_EQ(notes.kind, EventKind::previewText);
    EXPECT_EQ(notes.message, "The first line\n");
    EXPECT_EQ(answer("long.log").message,
              longText.substr(0, ThumbnailWorkerContract::maximumTextBytes));
    const WorkerEvent binary = answer("data.bin");
    EXPECT_EQ(binary.kind, EventKind::previewText);
    EXPECT_FALSE(binary.message);
    const WorkerEvent pipe = answer("pipe.txt");
    EXPECT_EQ(pipe.kind, EventKind::error);
    EXPECT_EQ(pipe.message, "The text of this item is unavailable.");
}

// Each narrowing binds every thread of the helper, its end watch and whatever the decoders
// started among them: after each, every thread tries to read a file outside the grants, and the
// helper ends when one is answered otherwise than the thread that narrowed.
TEST_F(ThumbnailHelper, EveryThreadIsBoundByEachNarrowing) {
    const testing::EveryThreadProbe probe;
    const std::string base = folder.path();
    testing::writeImage(base + "/wide.png", 300, 100, "png");
    testing::writeMp4(base + "/clip.mp4", 160, 120);
    testing::writePngHeader(base + "/truncated.png", 64, 64);
    writeFile(base + "/notes.txt", "The first line\n");
    const std::vector<std::pair<Service, const char*>> requests{
        {Service::thumbnail, "wide.png"},
        {Service::thumbnail, "clip.mp4"},
        {Service::thumbnail, "truncated.png"},
        {Service::icon, "notes.txt"},
        {Service::previewText, "notes.txt"}};
    for (const auto& [service, name] : requests) {
        const Listing listing = client.run(WorkerRequest::make(service, base + "/" + name));
        EXPECT_FALSE(listing.failure) << name << " " << listing.failure.value_or("");
        ASSERT_EQ(listing.events.size(), 1u) << name;
        EXPECT_NE(listing.events[0].kind, EventKind::error)
            << name << " " << listing.events[0].message.value_or("");
    }
}

// Whether any pixel of the frame is the pure red of the referenced picture below.
bool showsRed(const ThumbnailPixels& frame) {
    for (std::int64_t pixel = 0; pixel < frame.width() * frame.height(); ++pixel) {
        const std::uint8_t* rgba = frame.pixels() + pixel * 4;
        if (rgba[0] > 200 && rgba[1] < 50 && rgba[2] < 50)
            return true;
    }
    return false;
}

// A vector image that draws a second file of the user's: unconfined, Qt reads and draws it; the
// helper reads only its input and draws the image without it.
TEST_F(ThumbnailHelper, AVectorImageCannotMakeTheHelperReadASecondFile) {
    const std::string picture = folder / "private.png";
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString(picture), "png"));
    const std::string path = folder / "drawing.svg";
    writeFile(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"64\">"
                    "<rect width=\"64\" height=\"64\" fill=\"blue\"/>"
                    "<image width=\"64\" height=\"64\" xlink:href=\"" +
                        picture + "\"/></svg>");

    QImageReader reader(QString::fromStdString(path));
    const QImage unconfined = reader.read().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    ASSERT_FALSE(unconfined.isNull());
    const auto drawn = ThumbnailPixels::decode(
        *ThumbnailPixels::encode(unconfined.width(), unconfined.height(), unconfined.constBits()));
    ASSERT_TRUE(showsRed(*drawn));

    const auto frame = frameOf(client.run(thumbnailRequest(Service::thumbnail, path)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 256);
    EXPECT_FALSE(showsRed(*frame));
}

// The input the bundle's general worker prepared for the file.
std::optional<ThumbnailInput> preparedInput(Client& client, const std::string& path) {
    const Listing listing = client.run(thumbnailRequest(Service::thumbnailInput, path));
    EXPECT_EQ(listing.kinds(), (std::vector<std::string>{"thumbnail-input", "complete"}));
    if (listing.events.empty())
        return std::nullopt;
    return listing.events[0].thumbnailInput;
}

// The bundle's thumbnail helper, started by the test parent under the bundle's thumbnail
// hashes, serving one "thumbnail" request that carries the input: the client would start it
// the same way right after the preparation, and this leaves room to change the file between.
std::optional<ThumbnailPixels> renderedByHelper(const TemporaryFolder& folder,
                                                const std::string& path,
                                                const ThumbnailInput& input) {
    const std::string policy = folder / "thumbnail-policy.plist";
    testing::writePolicy(policy, testing::bundleLaunchPolicy().thumbnailPolicy().hashes);
    WorkerRequest request = thumbnailRequest(Service::thumbnail, path);
    request.thumbnailInput = input;
    testing::RunOptions options;
    options.input = Wire::encode(request, Wire::maxFrame);
    const auto helper = testing::bundlePath / "Contents/Helpers/FerrowinThumbnailWorker";
    const auto outcome =
        testing::run(testing::testParentPath, {"launch", helper.string(), policy}, options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Listing listing;
    listing.events = testing::decodeFrames(outcome.out);
    return frameOf(listing);
}

// A file that changed after the general worker prepared its input: the helper's access refuses
// the input ("The thumbnail input changed before decoding.") and it answers the icon, so
// neither the old picture nor the new one is delivered under the prepared version.
TEST_F(ThumbnailHelper, AFileChangedAfterPreparationGivesTheIcon) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes{
        {"unchanged", [](const std::string&) {}},
        {"touched",
         [](const std::string& p) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"rewritten", [](const std::string& p) { testing::writeImage(p, 300, 100, "jpeg"); }},
        {"replaced",
         [](const std::string& p) {
             std::filesystem::copy_file(p, p + ".new");
             std::filesystem::rename(p + ".new", p);
         }},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); }},
    };
    for (const auto& [name, change] : changes) {
        const std::string path = folder / name + ".jpg";
        testing::writeImage(path, 640, 480, "jpeg");
        const auto input = preparedInput(client, path);
        ASSERT_TRUE(input) << name;
        change(path);
        const auto frame = renderedByHelper(folder, path, *input);
        ASSERT_TRUE(frame) << name;
        if (std::string_view(name) == "unchanged") {
            EXPECT_EQ(frame->width(), 256);
            EXPECT_EQ(frame->height(), 192);
            continue;
        }
        const auto icon = frameOf(client.run(thumbnailRequest(Service::icon, path)));
        ASSERT_TRUE(icon) << name;
        EXPECT_EQ(frame->frame().size(), std::size_t(iconFrameBytes)) << name;
        EXPECT_TRUE(frame->frame() == icon->frame()) << name;
    }
}

} // namespace
} // namespace ferrowin
