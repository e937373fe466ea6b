// The listing services end to end: the real FerrowinWorker of the assembled bundle, launched
// and authenticated by the worker client, its events read back through the client's stream.

#include "EventLog.hpp"
#include "FileItems.hpp"
#include "LaunchSupport.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerClient.hpp"
#include "Protocol/WorkerLaunchPolicy.hpp"
#include "SearchCases.hpp"
#include "TestFolders.hpp"

#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::folderIdentity;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::TmpfsMount;
using ::testing::UnorderedElementsAreArray;
using testing::writeFile;

// What the client delivered for one request.
struct Listing : testing::EventLog {
    int acknowledged = 0;
    std::optional<std::string> failure; // the message the stream itself ended with
};

WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(testing::bundlePolicy, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// Takes every event of one request, acknowledging each batch.
struct Collect {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<Listing> operator()() {
        Listing listing;
        try {
            auto stream = co_await client->start(request);
            while (auto event = co_await stream.next()) {
                listing.events.push_back(*event);
                if (event->kind == "batch") {
                    co_await client->acknowledge(request.id);
                    ++listing.acknowledged;
                }
            }
        } catch (const std::exception& error) {
            listing.failure = error.what();
        }
        co_return listing;
    }
};

// A worker client on two threads, launching the bundle's general worker.
class Client {
public:
    Client() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        client_ = WorkerClient::create(io_.get_executor(), testing::bundleWorker.string(), 30.0,
                                       std::chrono::seconds(5), {}, bundlePolicy());
    }
    ~Client() {
        asio::co_spawn(io_, client_->shutdown(), asio::use_future).get();
        client_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }

    Listing run(WorkerRequest request) {
        auto result = asio::co_spawn(io_, Collect{client_, std::move(request)}, asio::use_future);
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            throw std::runtime_error("the request did not end");
        return result.get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<WorkerClient> client_;
};

WorkerRequest directory(const std::string& path) {
    return WorkerRequest::make("directory", path);
}

class WorkerProcess : public ::testing::Test {
protected:
    Client client;
    TemporaryFolder folder;
};

TEST_F(WorkerProcess, SixHundredEntriesArriveAsThreeAcknowledgedBatchesAfterTheContext) {
    for (int i = 0; i < 600; ++i)
        writeFile(folder / ("entry " + std::to_string(i)));
    const auto listing = client.run(directory(folder.path()));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    EXPECT_THAT(listing.kinds(),
                ElementsAre("directory-context", "batch", "batch", "batch", "complete"));
    EXPECT_EQ(listing.events[1].items->size(), 256u);
    EXPECT_EQ(listing.events[2].items->size(), 256u);
    EXPECT_EQ(listing.events[3].items->size(), 88u);
    // The worker waits for each acknowledgement: without all three it would never complete.
    EXPECT_EQ(listing.acknowledged, 3);
    EXPECT_EQ(listing.events[0].folderIdentity, folderIdentity(folder.path()));
    EXPECT_EQ(listing.events[0].folderWritable, true);
    EXPECT_EQ(listing.items().size(), 600u);
}

TEST_F(WorkerProcess, ItemsArriveWithEveryFieldOfTheFileSystem) {
    makeFolder(folder / "real/docs");
    writeFile(folder / "real/notes.txt", "some notes");
    writeFile(folder / "real/photo.png", "not really a picture");
    writeFile(folder / "real/.hidden");
    ASSERT_EQ(::symlink("docs", (folder / "real/shortcut").c_str()), 0);
    ASSERT_EQ(::symlink("photo.png", (folder / "real/picture").c_str()), 0);
    ASSERT_EQ(::symlink("real", (folder / "alias").c_str()), 0);
    TmpfsMount volume(folder / "real");
    ASSERT_TRUE(volume.mounted()) << std::strerror(volume.error());
    writeFile(volume.path() + "/clip.mp4", "frames");

    const std::string parent = folderIdentity(folder / "real");
    IdentityNames names;
    const std::vector<std::string> entries = {"docs",     "notes.txt", "photo.png", ".hidden",
                                              "shortcut", "picture",   "volume"};
    // Resolving a link reads it, which moves its access time once: do that before comparing.
    for (const auto& name : entries)
        fileItem(folder / ("real/" + name), names, false, parent);

    // Listed through a link: every item carries the path under the link.
    const auto listing = client.run(directory(folder / "alias"));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    EXPECT_EQ(listing.kinds().back(), "complete");
    ASSERT_EQ(listing.items().size(), entries.size());
    for (const auto& name : entries) {
        const auto item = listing.item(folder / ("alias/" + name));
        ASSERT_TRUE(item) << name;
        FileItem expected = fileItem(folder / ("real/" + name), names, false, parent);
        expected.edit().path = folder / ("alias/" + name);
        EXPECT_EQ(*item, expected)
            << name << "\n"
            << Wire::encode(*item, Wire::maxFrame) << Wire::encode(expected, Wire::maxFrame);
    }
    const auto shortcut = *listing.item(folder / "alias/shortcut");
    EXPECT_TRUE(shortcut->isSymlink && shortcut->isDirectory);
    EXPECT_EQ(shortcut->folderIdentity, folderIdentity(folder / "real/docs"));
    EXPECT_TRUE((*listing.item(folder / "alias/.hidden"))->hidden);
    EXPECT_EQ((*listing.item(folder / "alias/volume"))->canDelete, false);

    // An item on the second volume.
    const auto onVolume = client.run(directory(volume.path()));
    const auto clip = onVolume.item(volume.path() + "/clip.mp4");
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip,
              fileItem(volume.path() + "/clip.mp4", names, false, folderIdentity(volume.path())));
    EXPECT_NE(clip->fields().filesystemDevice, shortcut->filesystemDevice);
    EXPECT_EQ(clip->fields().thumbnailLocation, ThumbnailLocation::local);
}

TEST_F(WorkerProcess, SearchAppliesEachFilter) {
    testing::makeSearchTree(folder);
    for (const auto& c : testing::searchCases()) {
        auto request = WorkerRequest::make("search", folder.path());
        request.search = c.options;
        const auto listing = client.run(request);
        EXPECT_FALSE(listing.failure) << c.label;
        EXPECT_THAT(listing.names(), UnorderedElementsAreArray(c.found)) << c.label;
        EXPECT_EQ(listing.kinds().back(), "complete") << c.label;
    }
}

TEST_F(WorkerProcess, VolumesAreOneBatchThenComplete) {
    const auto listing = client.run(WorkerRequest::make("volumes", ""));
    EXPECT_THAT(listing.kinds(), ElementsAre("batch", "complete"));
    ASSERT_TRUE(listing.item("/"));
    EXPECT_EQ((*listing.item("/"))->folderIdentity, folderIdentity("/"));
}

TEST_F(WorkerProcess, SelectionSnapshotStreamsCapturedItemsInBatches) {
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back(folder / ("pasted " + std::to_string(i)));
        writeFile(paths.back());
    }
    auto request = WorkerRequest::make("selection-snapshot", "");
    request.paths = paths;
    const auto listing = client.run(request);
    ASSERT_FALSE(listing.failure) << *listing.failure;
    EXPECT_THAT(listing.kinds(),
                ElementsAre("progress", "progress", "progress", "batch", "batch", "complete"));
    EXPECT_EQ(listing.acknowledged, 2);
    const auto items = listing.items();
    ASSERT_EQ(items.size(), 300u);
    struct stat status {};
    ASSERT_EQ(::lstat(paths[299].c_str(), &status), 0);
    EXPECT_EQ(items[299]->path, paths[299]);
    EXPECT_EQ(items[299]->entryIdentity, std::to_string(status.st_dev) + ":" +
                                             std::to_string(status.st_ino) + ":" +
                                             std::to_string(S_IFREG));
    EXPECT_EQ(items[0]->parentIdentity, folderIdentity(folder.path()));
}

TEST_F(WorkerProcess, SelectionSnapshotAndFolderSelectionRefuseWhatTheyCannotBind) {
    auto request = WorkerRequest::make("selection-snapshot", "");
    request.paths = std::vector<std::string>{folder / "missing"};
    auto listing = client.run(request);
    // Progress comes before the first item is read.
    ASSERT_THAT(listing.kinds(), ElementsAre("progress", "error"));
    EXPECT_EQ(listing.events[1].message->rfind(
                  "File selection failed while reading the selected item", 0),
              0u);

    makeFolder(folder / "chosen");
    listing = client.run(WorkerRequest::make("folder-selection", folder / "chosen"));
    ASSERT_THAT(listing.kinds(), ElementsAre("folder-selection", "complete"));
    EXPECT_EQ(listing.events[0].folderIdentity, folderIdentity(folder / "chosen"));
    writeFile(folder / "plain");
    listing = client.run(WorkerRequest::make("folder-selection", folder / "plain"));
    ASSERT_THAT(listing.kinds(), ElementsAre("error"));
    EXPECT_EQ(listing.events[0].message,
              "Choose a folder for this operation.\nItem: " + (folder / "plain"));
}

TEST_F(WorkerProcess, AFailingServiceEndsWithOneErrorEvent) {
    const auto listing = client.run(directory(folder / "missing"));
    EXPECT_THAT(listing.kinds(), ElementsAre("error"));
    EXPECT_EQ(listing.events[0].message, "This folder is unavailable or has been removed");
}

// The worker's own status, read through the launch tests' parent, which exits with it.
TEST(WorkerProcessStatus, AFailingServiceWritesOneErrorFrameAndExitsWithStatusOne) {
    struct Case {
        WorkerRequest request;
        std::string message;
    };
    const Case cases[] = {
        {WorkerRequest::make("directory", "/nonexistent/folder"),
         "This folder is unavailable or has been removed"},
        {WorkerRequest::make("watch", "/"), "Unknown service"},
        {WorkerRequest::make("trash", "/tmp"),
         "trash uses its named system location and does not accept a different folder."},
    };
    for (const auto& c : cases) {
        testing::RunOptions options;
        options.input = Wire::encode(c.request, Wire::maxFrame);
        const auto outcome = testing::run(
            testing::testParentPath,
            {"launch", testing::bundleWorker.string(), testing::bundlePolicy.string()}, options);
        EXPECT_EQ(outcome.status, 1) << c.message;
        EXPECT_EQ(outcome.err, "") << c.message;
        ASSERT_FALSE(outcome.out.empty());
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one frame: " << outcome.out;
        const auto event = Wire::decode<WorkerEvent>(
            std::string_view(outcome.out).substr(0, outcome.out.size() - 1), Wire::maxFrame);
        EXPECT_EQ(event.kind, "error");
        EXPECT_EQ(event.message, c.message);
    }
    // A served request ends with status 0.
    testing::RunOptions options;
    options.input = Wire::encode(WorkerRequest::make("metadata", "/"), Wire::maxFrame);
    EXPECT_EQ(
        testing::run(testing::testParentPath,
                     {"launch", testing::bundleWorker.string(), testing::bundlePolicy.string()},
                     options)
            .status,
        0);
}

// Helpers take their home from the account database, so the temporary home is mounted over
// the account's home in a mount namespace of a child; the real home is never touched.
TEST(WorkerProcessTrash, TheTrashOfATemporaryHome) {
    TemporaryFolder home;
    const std::string files = home / ".local/share/Trash/files";
    makeFolder(files + "/old folder");
    writeFile(files + "/old folder/inside");
    writeFile(files + "/report.txt", "trashed");
    makeFolder(home / ".local/share/Trash/info");
    writeFile(home / ".local/share/Trash/info/report.txt.trashinfo");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_dir);
    const std::string accountHome = account->pw_dir;

    const int frames = ::memfd_create("trash-events", MFD_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(home.path().c_str(), accountHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        Listing listing;
        {
            Client client;
            listing = client.run(WorkerRequest::make("trash", ""));
        }
        for (const auto& event : listing.events) {
            const auto frame = Wire::encode(event, Wire::maxFrame);
            if (::write(frames, frame.data(), frame.size()) != ssize_t(frame.size()))
                ::_exit(3);
        }
        ::_exit(listing.failure ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Listing listing;
    listing.events = testing::decodeFrames(testing::readAll(frames));
    ::close(frames);
    EXPECT_THAT(listing.kinds(), ElementsAre("batch", "complete"));
    EXPECT_THAT(listing.names(), UnorderedElementsAreArray({"old folder", "report.txt"}));
    const auto report = listing.item(accountHome + "/.local/share/Trash/files/report.txt");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)->size, 7);
}

} // namespace
} // namespace ferrowin
