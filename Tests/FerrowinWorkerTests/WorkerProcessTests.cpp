// The listing services end to end: the real FerrowinWorker of the assembled bundle, launched
// and authenticated by the worker client, its events read back through the client's stream.

#include "BundleClient.hpp"
#include "EventLog.hpp"
#include "FerrowinWorker/FileItems.hpp"
#include "LaunchSupport.hpp"
#include "Protocol/Wire.hpp"
#include "SanitizerReports.hpp"
#include "SearchCases.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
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

using testing::Client;
using testing::Listing;
using testing::Receiver;

WorkerRequest directory(const std::string& path) {
    return WorkerRequest::make(Service::directory, path);
}

// Gives each test its own client and its own empty folder, so no test sees the entries or requests
// of another.
class WorkerProcess : public ::testing::Test {
protected:
    // GoogleTest also runs this after a failed assertion or a skip in the body, while the client
    // and the folder still exist.
    void TearDown() override { sanitizerReports.check(); }

    testing::SanitizerReports sanitizerReports; // first: set before any helper starts
    Client client;
    TemporaryFolder folder;
};

TEST_F(WorkerProcess, SixHundredEntriesArriveAsThreeAcknowledgedBatchesAfterTheContext) {
    // 600 entries are two full batches of 256 and a rest of 88, so both the full and the partly
    // filled batch are covered.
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
    // The expected identity comes from a stat in this process, independent of the worker.
    EXPECT_EQ(listing.events[0].folderIdentity, folderIdentity(folder.path()));
    EXPECT_EQ(listing.events[0].folderWritable, true);
    EXPECT_EQ(listing.items().size(), 600u);
}

// Compares each item that crossed the wire with the one fileItem builds in this process for the
// same entry. The entries cover a folder, plain files, a hidden file, links to a folder and to a
// file, and a mount point.
TEST_F(WorkerProcess, ItemsArriveWithEveryFieldOfTheFileSystem) {
    makeFolder(folder / "real/docs");
    writeFile(folder / "real/notes.txt", "some notes");
    writeFile(folder / "real/photo.png", "not really a picture");
    writeFile(folder / "real/.hidden");
    ASSERT_EQ(::symlink("docs", (folder / "real/shortcut").c_str()), 0);
    ASSERT_EQ(::symlink("photo.png", (folder / "real/picture").c_str()), 0);
    ASSERT_EQ(::symlink("real", (folder / "alias").c_str()), 0);
    // Creates the folder "volume" inside "real", which becomes the seventh expected entry. Only
    // EPERM skips the test; any other mount error fails it.
    TmpfsMount volume(folder / "real");
    if (volume.error() == EPERM)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_TRUE(volume.mounted()) << std::strerror(volume.error());
    // Written after the mount, so the file lies on the tmpfs and not in the folder it covers.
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
        // The local read goes through "real" while the worker listed through "alias", so the path
        // is the one field to replace before the two can be equal.
        FileItem expected = fileItem(folder / ("real/" + name), names, false, parent);
        expected.edit().path = folder / ("alias/" + name);
        EXPECT_EQ(*item, expected)
            << name << "\n"
            << Wire::encode(*item, Wire::maxFrame) << Wire::encode(expected, Wire::maxFrame);
        // The text the item came in, which a listing's writer stores as it came, is the one
        // the store's own encoding gives.
        const auto text = item->takeText();
        ASSERT_TRUE(text) << name;
        EXPECT_EQ(text.bytes(), json::encode(*item)) << name;
    }
    // A link to a folder reports both kinds at once, and its folderIdentity is that of the target,
    // docs, not of the link.
    const auto shortcut = *listing.item(folder / "alias/shortcut");
    EXPECT_TRUE(shortcut->isSymlink && shortcut->isDirectory);
    EXPECT_EQ(shortcut->folderIdentity, folderIdentity(folder / "real/docs"));
    EXPECT_TRUE((*listing.item(folder / "alias/.hidden"))->hidden);
    // The root of a mounted volume cannot be removed like an ordinary folder: the kernel refuses
    // while it is mounted.
    EXPECT_EQ((*listing.item(folder / "alias/volume"))->canDelete, false);

    // An item on the second volume.
    const auto onVolume = client.run(directory(volume.path()));
    const auto clip = onVolume.item(volume.path() + "/clip.mp4");
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip,
              fileItem(volume.path() + "/clip.mp4", names, false, folderIdentity(volume.path())));
    // A tmpfs has a device number of its own, so an item on it must differ from one in the folder
    // around it.
    EXPECT_NE(clip->fields().filesystemDevice, shortcut->filesystemDevice);
    EXPECT_EQ(clip->fields().thumbnailLocation, ThumbnailLocation::local);
}

// One tree serves all the cases, each with its own request. The checks are EXPECTs carrying the
// label, so one failing case is named and the later ones still run.
TEST_F(WorkerProcess, SearchAppliesEachFilter) {
    testing::makeSearchTree(folder);
    for (const auto& c : testing::searchCases()) {
        auto request = WorkerRequest::make(Service::search, folder.path());
        request.search = c.options;
        const auto listing = client.run(request);
        EXPECT_FALSE(listing.failure) << c.label;
        EXPECT_THAT(listing.names(), UnorderedElementsAreArray(c.found)) << c.label;
        EXPECT_EQ(listing.kinds().back(), "complete") << c.label;
    }
}

// The worker refuses a search for an extension that is a path or a list before it reads a
// folder; a listing ignores the search's extension.
TEST_F(WorkerProcess, ASearchForAnInvalidExtensionIsRefused) {
    for (const Service service : {Service::search, Service::spotlight, Service::directory}) {
        auto request = WorkerRequest::make(service, folder.path());
        request.search.fileExtension = "tar.gz";
        const auto listing = client.run(request);
        // Guards the back() and the index below, which need at least one event.
        ASSERT_FALSE(listing.events.empty()) << service;
        if (service == Service::directory) {
            EXPECT_EQ(listing.events.back().kind, EventKind::complete);
            continue;
        }
        // The error being the only event shows that nothing, not even progress, was sent before
        // the refusal.
        EXPECT_THAT(listing.kinds(), ElementsAre("error")) << service;
        EXPECT_EQ(listing.events[0].message,
                  "Enter one valid file extension without a path or list.");
    }
}

TEST_F(WorkerProcess, VolumesAreOneBatchThenComplete) {
    const auto listing = client.run(WorkerRequest::make(Service::volumes, ""));
    EXPECT_THAT(listing.kinds(), ElementsAre("batch", "complete"));
    // Fatal, because the next line dereferences the item. The root is the one volume that can be
    // expected on any machine; others in the batch are not checked.
    ASSERT_TRUE(listing.item("/"));
    EXPECT_EQ((*listing.item("/"))->folderIdentity, folderIdentity("/"));
}

// The folder is swapped for a link to another folder while its first batch waits for the
// acknowledgement: the rest of the listing would be read through the link.
TEST_F(WorkerProcess, AFolderSwappedForALinkWhileListedEndsTheListing) {
    for (const Service service : {Service::directory, Service::search}) {
        const std::string listed = folder / (serviceName(service) + " listed");
        // Both folders get the same 600 names, so names alone could not show a mix-up. Files here
        // hold the five bytes of "other" and those in the listed folder are empty, so size and
        // inode tell them apart.
        const std::string other = folder / (serviceName(service) + " other");
        const std::string moved = folder / (serviceName(service) + " moved");
        for (const auto& path : {listed, other}) {
            makeFolder(path);
            for (int i = 0; i < 600; ++i)
                writeFile(path + "/entry " + std::to_string(i), path == other ? "other" : "");
        }
        Receiver swap;
        swap.beforeAcknowledging = [&](const Listing& listing) {
            // The hook runs before every acknowledgement, but the swap must happen once: after it
            // the listed name is a link, and a second rename onto the moved folder would fail.
            if (listing.acknowledged > 0)
                return;
            // The rename has to come first, since symlink fails while the name is still taken. The
            // folder itself lives on under its new name, where the checks below find it.
            ASSERT_EQ(::rename(listed.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(other.c_str(), listed.c_str()), 0);
        };
        const auto listing = client.run(WorkerRequest::make(service, listed), swap);
        // An error event sent by the worker is not a failure of the run: failure stays unset while
        // the last event is the error.
        ASSERT_FALSE(listing.failure) << *listing.failure;
        ASSERT_FALSE(listing.events.empty());
        EXPECT_EQ(listing.events.back().kind, EventKind::error) << service;
        EXPECT_EQ(listing.events.back().message, "This folder is unavailable or has been removed");
        // Every item delivered is an entry of the folder that was listed.
        EXPECT_GE(listing.items().size(), 256u);
        // Looks up each delivered name in the moved folder, the one the listing began with. An
        // item read through the link would carry another inode and a size of 5.
        for (const auto& item : listing.items()) {
            struct stat entry {};
            ASSERT_EQ(::lstat((moved + "/" + item->name).c_str(), &entry), 0) << item->name;
            // 32768 is S_IFREG, octal 0100000: the identity ends with the type bits of a regular
            // file.
            EXPECT_EQ(item->entryIdentity,
                      std::to_string(entry.st_dev) + ":" + std::to_string(entry.st_ino) + ":32768")
                << service << " " << item->name;
            EXPECT_EQ(item->size, 0) << service << " " << item->name;
        }
    }
}

// Every folder holds a name that cannot travel: one warning each would overrun a receiver that
// takes its time.
TEST_F(WorkerProcess, ASearchCountsNamesThatCannotTravelIntoItsOneWarning) {
    for (int i = 0; i < 5000; ++i) {
        const std::string sub = folder / ("folder " + std::to_string(i));
        makeFolder(sub);
        // The byte 0xff never occurs in valid UTF-8, yet Linux accepts it in a file name.
        writeFile(sub + "/bad\xff");
    }
    auto request = WorkerRequest::make(Service::search, folder.path());
    // Matches no entry, so no batch can come between the warning and the completion.
    request.search.query = "nothing is called this";
    const auto listing = client.run(request, Receiver{std::chrono::milliseconds(1), {}});
    ASSERT_FALSE(listing.failure) << *listing.failure;
    // Progress events are left out because their number depends on how long the search runs.
    EXPECT_THAT(listing.kindsBesideProgress(), ElementsAre("warning", "complete"));
    const auto warning = std::find_if(listing.events.begin(), listing.events.end(),
                                      [](const auto& e) { return e.kind == EventKind::warning; });
    ASSERT_NE(warning, listing.events.end());
    // Only the start of the folder's name is compared, because which of the 5000 folders is met
    // first depends on the order the file system returns them. The slash operator binds before the
    // plus, so the path is built first and then appended.
    EXPECT_THAT(*warning->message,
                ::testing::StartsWith("Some items have names that are not valid UTF-8 and are "
                                      "not shown.\nFolder: " +
                                      folder / "folder "));
}

// A search that finds nothing writes nothing but its keep-alive until it completes; with the
// inactivity limit scaled down it runs many times as long as the limit.
TEST(WorkerProcessSearch, ALongSearchThatFindsNothingOutlivesTheWatchdog) {
    // Set up by hand instead of through the fixture, because this client needs its own limits. The
    // order is the fixture's: the reports come before the client, and they are checked at the end.
    testing::SanitizerReports sanitizerReports;
    TemporaryFolder folder;
    for (int i = 0; i < 200; ++i) {
        const std::string sub = folder / ("folder " + std::to_string(i));
        makeFolder(sub);
        // Creates the 200 times 1000 files relative to the open folder, so the path down to it is
        // not resolved anew for each one.
        const int fd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int j = 0; j < 1000; ++j)
            ::close(::openat(fd, ("file " + std::to_string(j)).c_str(),
                             O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ::close(fd);
    }
    // A few seconds: the launch itself (the worker hashes this large test program to prove its
    // parent) must fit in the limit under a loaded test run.
    constexpr double timeout = 10.0;
    // Must be the same 10 seconds for the whole run, launch included, which is why the folder tree
    // is built before the client exists.
    Client client(timeout, std::chrono::milliseconds(100));
    auto request = WorkerRequest::make(Service::search, folder.path());
    request.search.query = "nothing is called this";
    const auto started = std::chrono::steady_clock::now();
    const auto listing = client.run(request);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(listing.failure) << *listing.failure << " after " << took.count() << " s";
    EXPECT_THAT(listing.kindsBesideProgress(), ElementsAre("complete"));
    // One event is the completion, so the rest of the count is keep-alives.
    std::cout << "the search took " << took.count() << " s and sent " << listing.events.size() - 1
              << " keep-alive events\n";
    sanitizerReports.check();
}

TEST_F(WorkerProcess, SelectionSnapshotStreamsCapturedItemsInBatches) {
    std::vector<std::string> paths;
    // 300 items are more than one batch of 256, so a second batch with the remaining 44 has to
    // follow.
    for (int i = 0; i < 300; ++i) {
        paths.push_back(folder / ("pasted " + std::to_string(i)));
        writeFile(paths.back());
    }
    // The selection travels in paths, and the request's own folder path stays empty.
    auto request = WorkerRequest::make(Service::selectionSnapshot, "");
    request.paths = paths;
    const auto listing = client.run(request);
    ASSERT_FALSE(listing.failure) << *listing.failure;
    // All progress comes before the first batch, and only the two batches are acknowledged.
    EXPECT_THAT(listing.kinds(),
                ElementsAre("progress", "progress", "progress", "batch", "batch", "complete"));
    EXPECT_EQ(listing.acknowledged, 2);
    const auto items = listing.items();
    ASSERT_EQ(items.size(), 300u);
    struct stat status {};
    ASSERT_EQ(::lstat(paths[299].c_str(), &status), 0);
    // Items are matched by index, so this also checks that they keep the order of the requested
    // paths across the batch boundary: item 299 comes in the second batch.
    EXPECT_EQ(items[299]->path, paths[299]);
    EXPECT_EQ(items[299]->entryIdentity, std::to_string(status.st_dev) + ":" +
                                             std::to_string(status.st_ino) + ":" +
                                             std::to_string(S_IFREG));
    EXPECT_EQ(items[0]->parentIdentity, folderIdentity(folder.path()));
}

TEST_F(WorkerProcess, SelectionSnapshotAndFolderSelectionRefuseWhatTheyCannotBind) {
    auto request = WorkerRequest::make(Service::selectionSnapshot, "");
    request.paths = std::vector<std::string>{folder / "missing"};
    auto listing = client.run(request);
    // Progress comes before the first item is read.
    ASSERT_THAT(listing.kinds(), ElementsAre("progress", "error"));
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(listing.events[1].message->rfind(
                  "File selection failed while reading the selected item", 0),
              0u);

    makeFolder(folder / "chosen");
    listing = client.run(WorkerRequest::make(Service::folderSelection, folder / "chosen"));
    ASSERT_THAT(listing.kinds(), ElementsAre("folder-selection", "complete"));
    EXPECT_EQ(listing.events[0].folderIdentity, folderIdentity(folder / "chosen"));
    // A regular file exists and can be read, but it is refused as a folder: the error comes alone,
    // with no folder-selection event before it.
    writeFile(folder / "plain");
    listing = client.run(WorkerRequest::make(Service::folderSelection, folder / "plain"));
    ASSERT_THAT(listing.kinds(), ElementsAre("error"));
    EXPECT_EQ(listing.events[0].message,
              "Choose a folder for this operation.\nItem: " + (folder / "plain"));
}

// The missing folder is refused before its context is sent, and the refusal reaches the caller as
// an ordinary event.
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
    // The three services each fail with their own text. Trash fails because it is given a path at
    // all, even though /tmp exists; it is served with an empty one.
    const Case cases[] = {
        {WorkerRequest::make(Service::directory, "/nonexistent/folder"),
         "This folder is unavailable or has been removed"},
        {WorkerRequest::make(Service::watch, "/nonexistent/folder"),
         "This folder cannot be observed"},
        {WorkerRequest::make(Service::trash, "/tmp"),
         "trash uses its named system location and does not accept a different folder."},
    };
    for (const auto& c : cases) {
        testing::RunOptions options;
        // The request is encoded as the same kind of wire frame the worker's events use.
        options.input = Wire::encode(c.request, Wire::maxFrame);
        const auto outcome = testing::run(
            testing::testParentPath,
            {"launch", testing::bundleWorker.string(), testing::bundlePolicy.string()}, options);
        EXPECT_EQ(outcome.status, 1) << c.message;
        EXPECT_EQ(outcome.err, "") << c.message;
        ASSERT_FALSE(outcome.out.empty());
        // The first newline must be the last character, which allows exactly one frame: in 100
        // bytes of output it must stand at index 99. The check for empty output above keeps size()
        // - 1 from wrapping around.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one frame: " << outcome.out;
        // The closing newline ends the frame and is cut off before decoding.
        const auto event = Wire::decode<WorkerEvent>(
            std::string_view(outcome.out).substr(0, outcome.out.size() - 1), Wire::maxFrame);
        EXPECT_EQ(event.kind, EventKind::error);
        EXPECT_EQ(event.message, c.message);
    }
    // A served request ends with status 0.
    testing::RunOptions options;
    // The root folder exists everywhere, so this request can be served and shows that status 1
    // above comes from the failures, not from the way of launching.
    options.input = Wire::encode(WorkerRequest::make(Service::metadata, "/"), Wire::maxFrame);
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
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the temporary home over the account's home needs root";
    TemporaryFolder home;
    // Only the two entries directly in this folder should be listed. The file inside "old folder"
    // and the one under info are there to be left out.
    const std::string files = home / ".local/share/Trash/files";
    makeFolder(files + "/old folder");
    writeFile(files + "/old folder/inside");
    writeFile(files + "/report.txt", "trashed");
    makeFolder(home / ".local/share/Trash/info");
    writeFile(home / ".local/share/Trash/info/report.txt.trashinfo");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_dir);
    // Copied at once, because getpwuid returns static storage that a later account lookup may
    // overwrite.
    const std::string accountHome = account->pw_dir;

    // The memory file is open in both processes after the fork, so what the child writes can be
    // read here once it has ended.
    const int frames = ::memfd_create("trash-events", MFD_CLOEXEC);
    const pid_t child = ::fork();
    // The child leaves through _exit on every path, so it neither runs the rest of the test
    // program nor removes the temporary home, which belongs to the parent.
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then all mounts in it made
        // private, and only then the bind mount. Without the middle step a shared mount could pass
        // the bind on to the outer namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(home.path().c_str(), accountHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        Listing listing;
        {
            // The inner scope destroys the client before the child ends, since _exit runs no
            // destructors. It is created after the mount, so the worker it launches sees the
            // temporary home.
            Client client;
            listing = client.run(WorkerRequest::make(Service::trash, ""));
        }
        for (const auto& event : listing.events) {
            const auto frame = Wire::encode(event, Wire::maxFrame);
            // A short write counts as a failure too. The exit status tells the steps apart: 2 for
            // the mounts, 3 for this write, 4 for a failed run.
            if (::write(frames, frame.data(), frame.size()) != ssize_t(frame.size()))
                ::_exit(3);
        }
        ::_exit(listing.failure ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so a death by signal is
    // ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Rebuilds the listing from the child's frames, because a failed expectation recorded in the
    // child would be lost with it.
    Listing listing;
    listing.events = testing::decodeFrames(testing::readAll(frames));
    ::close(frames);
    EXPECT_THAT(listing.kinds(), ElementsAre("batch", "complete"));
    EXPECT_THAT(listing.names(), UnorderedElementsAreArray({"old folder", "report.txt"}));
    // The path lies under the account's home and not under the temporary folder: the worker saw
    // the files where they were mounted.
    const auto report = listing.item(accountHome + "/.local/share/Trash/files/report.txt");
    ASSERT_TRUE(report);
    // The seven bytes of "trashed" show that this is the temporary home's file and not one of the
    // same name in the real trash.
    EXPECT_EQ((*report)->size, 7);
}

} // namespace
} // namespace ferrowin
