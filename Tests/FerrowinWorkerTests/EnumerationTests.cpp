/*
 * Checks what directory, search, trash and volume requests deliver, by building real trees in a
 * temporary folder and serving the requests inside the test process. The captured result holds the
 * events in order and, for each acknowledgement, how many events had been written by then; a
 * callback given to serveInProcess runs at those moments and can fail or change the disk. The
 * Enumeration fixture lists and searches its own folder, and HomeFolder reuses it as the home so
 * that trash requests land there. Tests on permissions are served as another user, since root may
 * read regardless.
 */
#include "FerrowinWorker/Directory.hpp"
#include "Model/Identity.hpp"
#include "SearchCases.hpp"
#include "ServeInProcess.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::folderIdentity;
using testing::makeFolder;
using testing::request;
using testing::serveAsNobody;
using testing::Served;
using testing::serveInProcess;
using testing::TemporaryFolder;
using ::testing::UnorderedElementsAreArray;
using testing::writeFile;

// Fills both id places in the name of a staging item below.
constexpr const char* uuid = "0F8E2A4C-1B3D-4C5E-9F60-718293A4B5C6";

TEST(LogicalPaths, PathsBelowEitherRootAreRewrittenUnderTheGivenOne) {
    struct Case {
        const char* path;
        const char* root;
        const char* physical;
        std::optional<std::string> relative;
    };
    // A path may start with either spelling of the root: "/real/a/b" gives "a/b", which then
    // becomes "/link/a/b". The root itself has no relative path. "/realm/a" shares letters with
    // "/real" but no whole component, so a bare prefix comparison would wrongly accept it.
    const Case cases[] = {
        {"/real/a/b", "/link", "/real", "a/b"},
        {"/link/a", "/link", "/real", "a"},
        {"/real", "/link", "/real", std::nullopt},
        {"/realm/a", "/link", "/real", std::nullopt},
        {"/a/b", "/", "/", "a/b"},
        {"/elsewhere/x", "/link", "/real", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativePath(c.path, c.root, c.physical), c.relative) << c.path;
        if (c.relative) {
            // The root "/" already ends in the separator, so "a/b" becomes "/a/b" and not "//a/b".
            EXPECT_EQ(logicalPath(*c.relative, c.root),
                      std::string(c.root) == "/" ? "/" + *c.relative
                                                 : std::string(c.root) + "/" + *c.relative);
        }
    }
    // A root given with a trailing slash must not yield a doubled one either.
    EXPECT_EQ(logicalPath("x", "/a/"), "/a/x");
}

class Enumeration : public ::testing::Test {
protected:
    Served list(const std::string& path, bool basic = false) {
        auto r = request(Service::directory, path);
        r.basicMetadata = basic;
        return serveInProcess(r);
    }
    // Searches start at the fixture's own folder, while list takes the folder to read.
    Served search(const SearchOptions& options, bool basic = false) {
        auto r = request(Service::search, folder.path());
        r.search = options;
        r.basicMetadata = basic;
        return serveInProcess(r);
    }
    TemporaryFolder folder;
};

TEST_F(Enumeration, SixHundredChildrenArriveInThreeAcknowledgedBatchesAfterTheContext) {
    // 599 files and one link make 600 children, which fill two batches of 256 and leave 88. The
    // context and the first batch are two events, so the acknowledgements come after 2, 3 and 4
    // events.
    for (int i = 0; i < 599; ++i)
        writeFile(folder / ("f" + std::to_string(i)));
    ASSERT_EQ(::symlink("f0", (folder / "link").c_str()), 0);
    const auto served = list(folder.path(), true);
    ASSERT_FALSE(served.error) << *served.error;
    EXPECT_THAT(served.kinds(),
                ElementsAre("directory-context", "batch", "batch", "batch", "complete"));
    EXPECT_EQ(served.events[1].items->size(), 256u);
    EXPECT_EQ(served.events[2].items->size(), 256u);
    EXPECT_EQ(served.events[3].items->size(), 88u);
    // Each batch is acknowledged before anything else is written.
    EXPECT_THAT(served.acknowledgedAfter, ElementsAre(2, 3, 4));

    const auto& context = served.events[0];
    struct stat s {};
    ::stat(folder.path().c_str(), &s);
    EXPECT_EQ(context.folderWritable, true);
    EXPECT_EQ(context.folderDevice, std::int64_t(s.st_dev));
    EXPECT_EQ(context.folderIdentity, folderIdentity(folder.path()));
    EXPECT_FALSE(context.items || context.message);

    // A set, so an entry sent twice across a batch's edge leaves fewer than 600 names.
    std::set<std::string> seen;
    for (const auto& item : served.items()) {
        EXPECT_EQ(item->parentIdentity, context.folderIdentity);
        // A basic listing leaves only a link's details for later; the files are final.
        EXPECT_EQ(item->metadataComplete, item->name != "link") << item->name;
        EXPECT_EQ(item->typeIsResolved, item->name != "link") << item->name;
        seen.insert(item->name);
    }
    EXPECT_EQ(seen.size(), 600u);
}

// A batch's statuses are read on a thread of their own while the batch before is visited: each
// item still carries its own entry's, and a link its own target's, also past the end of the
// folder's stream.
TEST_F(Enumeration, EveryChildOfALargeFolderCarriesItsOwnStatus) {
    // More than two full batches, so statuses read ahead have to be matched to the right entries
    // more than once. A file's size equals its name, "5" holding five bytes, which exposes a
    // status given to the wrong item.
    for (int i = 0; i < 700; ++i) {
        const std::string name = std::to_string(i);
        if (i % 7 == 0)
            ASSERT_EQ(::symlink(("../targets/" + name).c_str(), (folder / name).c_str()), 0);
        else
            writeFile(folder / name, std::string(std::size_t(i), 'x'));
    }
    makeFolder(folder / "../targets");
    const auto listed = list(folder.path());
    ASSERT_FALSE(listed.error) << *listed.error;
    const auto items = listed.items();
    ASSERT_EQ(items.size(), 700u);
    std::set<std::string> names;
    for (const auto& item : items) {
        const int number = std::stoi(item->name);
        names.insert(item->name);
        EXPECT_EQ(item->isSymlink, number % 7 == 0) << item->name;
        if (number % 7 != 0) {
            EXPECT_EQ(item->size, number) << item->name;
        }
        // lstat reads the entry itself, so for a link the identity compared is the link's own and
        // not its target's.
        struct stat own {};
        ASSERT_EQ(::lstat(item->path.c_str(), &own), 0);
        EXPECT_EQ(item->entryIdentity, entryIdentityString(own)) << item->name;
        EXPECT_EQ(item->canDelete, true) << item->name;
    }
    EXPECT_EQ(names.size(), 700u);
}

// An empty folder sends no batch at all, rather than one without items.
TEST_F(Enumeration, AnEmptyFolderGivesTheContextAndComplete) {
    EXPECT_THAT(list(folder.path()).kinds(), ElementsAre("directory-context", "complete"));
}

TEST_F(Enumeration, AFolderGivenThroughALinkListsItsChildrenUnderTheLink) {
    makeFolder(folder / "real");
    writeFile(folder / "real/a.txt");
    ASSERT_EQ(::symlink("real", (folder / "link").c_str()), 0);
    // The trailing slash must not show up doubled in the items' paths. Paths keep the link's name,
    // while the parent's identity is that of the folder behind it.
    const auto served = list(folder / "link/");
    ASSERT_EQ(served.items().size(), 1u);
    EXPECT_EQ(served.items()[0]->path, folder / "link/a.txt");
    EXPECT_EQ(served.items()[0]->parentIdentity, folderIdentity(folder / "real"));
}

TEST_F(Enumeration, StagingItemsAreNeitherListedNorSearched) {
    // The whole pattern marks a staging item: prefix, two ids and the ending. A user's file that
    // shares only the prefix stays visible. The search must also skip what lies inside, so
    // "inside.txt" may not turn up.
    const std::string staging = std::string(".tarnquill-") + uuid + "-" + uuid + ".folder.partial";
    makeFolder(folder / staging);
    writeFile(folder / (staging + "/inside.txt"));
    writeFile(folder / ".tarnquill-notes");
    EXPECT_THAT(list(folder.path()).names(), ElementsAre(".tarnquill-notes"));
    EXPECT_THAT(search({}).names(), ElementsAre(".tarnquill-notes"));
}

TEST_F(Enumeration, UnavailableFoldersAreRefused) {
    writeFile(folder / "file");
    // A missing folder and a plain file get the same message, and the refusal comes before the
    // context is written.
    EXPECT_EQ(list(folder / "missing").error, "This folder is unavailable or has been removed");
    EXPECT_EQ(list(folder / "file").error, "This folder is unavailable or has been removed");
    EXPECT_TRUE(list(folder / "missing").events.empty());
}

TEST_F(Enumeration, NamesThatAreNotUtf8AreLeftOutWithOneWarningNamingTheirFolder) {
    makeFolder(folder / "sub");
    writeFile(folder / "sub/bad\xff"
                       "one");
    writeFile(folder / "sub/bad\xfe"
                       "two");
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. This folder is not entered either,
    // since the paths below it could not be sent: its "inside" is missing from the search's
    // results.
    makeFolder(folder / "dir\xff");
    writeFile(folder / "dir\xff/inside");
    writeFile(folder / "sub/good");

    const auto listed = list(folder / "sub");
    EXPECT_THAT(listed.names(), ElementsAre("good"));
    // Two bad names still give one warning. A listing sends it ahead of the batch here, a search
    // after it.
    EXPECT_THAT(listed.kinds(), ElementsAre("directory-context", "warning", "batch", "complete"));
    EXPECT_EQ(listed.events[1].message,
              "Some items have names that are not valid UTF-8 and are not shown.\nFolder: " +
                  (folder / "sub"));

    // A search counts them into its one warning, which names the last such folder.
    const auto found = search({});
    EXPECT_THAT(found.names(), UnorderedElementsAreArray({"sub", "good"}));
    EXPECT_THAT(found.kinds(), ElementsAre("batch", "warning", "complete"));
    // Either folder may be the last one met, because the order in which a directory returns its
    // entries is not fixed. The searched folder counts since it holds the folder with the bad
    // name.
    EXPECT_THAT(*found.events[1].message,
                ::testing::AnyOf("Some items have names that are not valid UTF-8 and are not "
                                 "shown.\nFolder: " +
                                     (folder / "sub"),
                                 "Some items have names that are not valid UTF-8 and are not "
                                 "shown.\nFolder: " +
                                     folder.path().string()));
}

// Names and link targets of control characters, which a frame carries six times their size:
// a folder of 256 such links would be one batch far beyond a frame.
TEST_F(Enumeration, ABatchBeyondAFrameGoesAsSeveralAcknowledgedBatches) {
    // Fourteen names of 250 characters add 3,514 to the path. That leaves room for a further name
    // of about 200 below PATH_MAX, so plain calls can still create the entries.
    std::string deep = folder.path();
    for (int i = 0; i < 14; ++i)
        deep += "/" + std::string(250, char(1 + i));
    makeFolder(deep);
    const std::string target = std::string(200, '\x1f') + ".png";
    writeFile(deep + "/" + target, "pixels");
    for (int i = 0; i < 256; ++i) {
        // Codes 1 to 30, so never zero and never the 0x1f of the target's name. The number keeps
        // apart names that repeat a character, such as those of 0 and 30.
        std::string name(200, char(1 + i % 30));
        name += std::to_string(i) + ".png";
        ASSERT_EQ(::symlink(target.c_str(), (deep + "/" + name).c_str()), 0);
    }

    const auto listed = list(deep);
    ASSERT_FALSE(listed.error) << *listed.error;
    const auto kinds = listed.kinds();
    // By count alone, 257 items would need two batches, so more than two shows that size split
    // them.
    EXPECT_GT(std::count(kinds.begin(), kinds.end(), "batch"), 2);
    EXPECT_EQ(kinds.back(), "complete");
    EXPECT_EQ(listed.items().size(), 257u);
    // Every batch was acknowledged before the next frame.
    for (std::size_t i = 0; i < listed.acknowledgedAfter.size(); ++i)
        EXPECT_EQ(listed.events[listed.acknowledgedAfter[i] - 1].kind, EventKind::batch);
    // With the loop above this ties the two together: as many acknowledgements as batches, each
    // right after a batch.
    EXPECT_EQ(listed.acknowledgedAfter.size(),
              std::size_t(std::count(kinds.begin(), kinds.end(), "batch")));
    // The link made for i = 0: character 1 repeated, then its number. It is eligible for a
    // thumbnail through its target's type.
    const auto link = listed.item(deep + "/" + std::string(200, char(1)) + "0.png");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)->thumbnailEligible, true);

    const auto found = search({});
    ASSERT_FALSE(found.error) << *found.error;
    EXPECT_EQ(found.kinds().back(), "complete");
    // The 257 entries and the fourteen nested folders, which are found as items themselves.
    EXPECT_EQ(found.items().size(), 257u + 14u);
    for (const auto& event : found.events)
        EXPECT_TRUE(event.kind == EventKind::batch || event.kind == EventKind::progress ||
                    event.kind == EventKind::complete)
            << event.kind;
}

// Folder names of three characters: the deepest paths are longer than PATH_MAX as well.
TEST_F(Enumeration, ATreeDeeperThanTheDescriptorLimitIsSearchedWhole) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "lowering the hard descriptor limit for a test needs root to undo";
    // More levels than the hard limit of 1,024 set below, so one open descriptor per level would
    // fail even if the soft limit were raised. At four characters a level, the names alone add
    // 6,000 to the path.
    constexpr int depth = 1500;
    ASSERT_TRUE(testing::makeDeepChain(folder.path(), "lvl", depth, "needle.txt"));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit limit{256, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    SearchOptions options;
    options.query = "needle";
    // No check may stand between here and the clean-up: a failed ASSERT returns at once and would
    // leave the process with the lowered limit and the deep tree on disk.
    const auto found = search(options, true);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    testing::removeDeepChain(folder.path(), "lvl", depth);

    ASSERT_FALSE(found.error) << *found.error;
    // A walk this long may report progress, and how often is not fixed, so those events are left
    // out of the comparison.
    EXPECT_THAT(found.kindsBesideProgress(), ElementsAre("batch", "complete"));
    std::string path = folder.path();
    for (int i = 0; i < depth; ++i)
        path += "/lvl";
    ASSERT_EQ(found.items().size(), 1u);
    EXPECT_EQ(found.items()[0]->path, path + "/needle.txt");
    EXPECT_GT(path.size(), std::size_t(PATH_MAX));
}

TEST_F(Enumeration, SearchFiltersEachCriterion) {
    testing::makeSearchTree(folder);
    // The cases all search the same tree, so a criterion that lets too much through shows up as
    // extra names. Their order is left open because it follows the directory's own.
    for (const auto& c : testing::searchCases()) {
        const auto served = search(c.options);
        EXPECT_FALSE(served.error) << c.label;
        EXPECT_THAT(served.names(), UnorderedElementsAreArray(c.found)) << c.label;
        EXPECT_EQ(served.kinds().back(), "complete") << c.label;
    }

    // Items keep the path under the searched folder; created bounds hold where births are kept.
    EXPECT_TRUE(search({}).item(folder / "docs/report.pdf"));
    struct statx s {};
    ::statx(AT_FDCWD, (folder / "empty").c_str(), 0, STATX_BTIME, &s);
    // The mask tells whether the file system supplied a birth time; without one the created bound
    // cannot be tested.
    if (s.stx_mask & STATX_BTIME) {
        SearchOptions born;
        // Whole seconds only, so the bound lies at or just before the real birth: an item born at
        // 100.7 is searched for from 100 and still qualifies.
        born.createdAfter = double(s.stx_btime.tv_sec);
        born.query = "empty";
        EXPECT_THAT(search(born).names(), ElementsAre("empty"));
    }
}

TEST_F(Enumeration, SearchMarksItemsBelowDotFoldersHiddenAndFindsLinkedFolders) {
    makeFolder(folder / ".config/app");
    // The file has no dot in its own name; it counts as hidden because a folder above it has one.
    // The hidden mark does not keep it out of the results.
    writeFile(folder / ".config/app/settings.json");
    makeFolder(folder / "target");
    ASSERT_EQ(::symlink("target", (folder / "shortcut").c_str()), 0);

    const auto served = search({});
    EXPECT_TRUE((*served.item(folder / ".config/app/settings.json"))->hidden);
    EXPECT_TRUE((*served.item(folder / ".config/app"))->hidden);
    EXPECT_FALSE((*served.item(folder / "target"))->hidden);

    SearchOptions folders;
    // The link to a folder counts as a folder, even though a basic search leaves a link's details
    // for later.
    folders.category = "Folders";
    EXPECT_THAT(search(folders, true).names(),
                UnorderedElementsAreArray({".config", "app", "target", "shortcut"}));
}

TEST_F(Enumeration, UnreadablePartsEndASearchWithAWarningAndAListingWithAnError) {
    ::chmod(folder.path().c_str(), 0755);
    makeFolder(folder / "open");
    writeFile(folder / "open/visible");
    makeFolder(folder / "locked");
    writeFile(folder / "locked/secret");
    ::chmod((folder / "locked").c_str(), 0300); // may be entered, not read

    auto r = request(Service::search, folder.path());
    // Served as another user, because the permission bits would not stop root.
    const auto searched = serveAsNobody(r);
    EXPECT_FALSE(searched.error);
    // The locked folder itself is found through its parent; only its contents are missing. The
    // search carries on past it and tells of it in a warning just before "complete".
    EXPECT_THAT(searched.names(), UnorderedElementsAreArray({"open", "visible", "locked"}));
    ASSERT_GE(searched.events.size(), 2u);
    EXPECT_EQ(searched.events[searched.events.size() - 2].kind, EventKind::warning);
    EXPECT_EQ(searched.events[searched.events.size() - 2].message,
              std::string("locked: ") + std::strerror(EACCES));
    EXPECT_EQ(searched.events.back().kind, EventKind::complete);

    const auto listed = serveAsNobody(request(Service::directory, folder / "locked"));
    EXPECT_EQ(listed.error, std::string("locked: ") + std::strerror(EACCES));
    // The context has already gone out when reading fails, so a receiver can get one and then an
    // error, with no "complete".
    EXPECT_EQ(listed.kinds(), std::vector<std::string>{"directory-context"});
}

TEST_F(Enumeration, AFailedAcknowledgementEndsTheListing) {
    // The last batch's acknowledgement too comes before "complete".
    for (const int files : {300, 100}) {
        const TemporaryFolder listed;
        for (int i = 0; i < files; ++i)
            writeFile(listed / ("f" + std::to_string(i)));
        const auto served = serveInProcess(request(Service::directory, listed.path()),
                                           [] { throw ServiceError("Receiver disconnected"); });
        EXPECT_EQ(served.error, "Receiver disconnected") << files;
        EXPECT_THAT(served.kinds(), ElementsAre("directory-context", "batch")) << files;
    }
}

TEST_F(Enumeration, AFolderReplacedWhileABatchIsTakenInEndsTheListingAfterItsAcknowledgement) {
    const std::string listed = folder / "listed";
    makeFolder(listed);
    for (int i = 0; i < 300; ++i)
        writeFile(listed + "/f" + std::to_string(i));
    // Runs when the first 256 entries have been sent and 44 remain. The path then names a new,
    // empty folder, so going on would mix two folders under one context. The batch already sent is
    // still acknowledged, after two events.
    const auto served = serveInProcess(request(Service::directory, listed), [&] {
        ::rename(listed.c_str(), (folder / "moved").c_str());
        makeFolder(listed);
    });
    EXPECT_EQ(served.error, "This folder is unavailable or has been removed");
    EXPECT_THAT(served.kinds(), ElementsAre("directory-context", "batch"));
    EXPECT_THAT(served.acknowledgedAfter, ElementsAre(2));
}

// Points the home at the temporary folder, because the trash is found through these variables. The
// environment belongs to the whole process, so both are put back after each test.
class HomeFolder : public Enumeration {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        setenv("HOME", folder.path().c_str(), 1);
        // Without this variable the data folder is the default, ".local/share" below the home.
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        // Cleared first, since a test may have set it where it was unset before; restoring the
        // saved values alone would leave that behind for later tests.
        unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HomeFolder, TheTrashListsTheTrashedItemsOfTheHome) {
    const std::string files = folder / ".local/share/Trash/files";
    makeFolder(files + "/old folder");
    writeFile(files + "/old folder/inside");
    writeFile(files + "/report.txt");
    makeFolder(folder / ".local/share/Trash/info");
    writeFile(folder / ".local/share/Trash/info/report.txt.trashinfo");

    const auto served = serveInProcess(request(Service::trash));
    EXPECT_THAT(served.kinds(), ElementsAre("batch", "complete"));
    // Only the direct children of "files": neither the contents of a trashed folder nor the
    // records in "info" are listed.
    EXPECT_THAT(served.names(), UnorderedElementsAreArray({"old folder", "report.txt"}));
    EXPECT_EQ((*served.item(files + "/report.txt"))->parentIdentity, folderIdentity(files));

    makeFolder(folder / "data/Trash/files");
    writeFile(folder / "data/Trash/files/other");
    // The variable replaces the default place instead of adding to it, so the two items above no
    // longer appear.
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    EXPECT_THAT(serveInProcess(request(Service::trash)).names(), ElementsAre("other"));
}

TEST_F(HomeFolder, AnUnreadableTrashFailsWithTheAccessAdvice) {
    ::chmod(folder.path().c_str(), 0755);
    const std::string files = folder / ".local/share/Trash/files";
    makeFolder(files);
    ::chmod(files.c_str(), 0300);
    // The general advice comes first, then the folder's name with the system's error, in the form
    // a listing uses.
    EXPECT_EQ(serveAsNobody(request(Service::trash)).error,
              "Trash could not be read. If the system is denying access, give your account read "
              "access to the Trash folder, then quit and reopen Ferrowin.\n"
              "files: " +
                  std::string(std::strerror(EACCES)));
}

TEST_F(HomeFolder, ATrashNeverUsedIsEmpty) {
    // No trash folder exists in the new home. That counts as empty, unlike a missing folder in a
    // listing, which is an error.
    EXPECT_THAT(serveInProcess(request(Service::trash)).kinds(), ElementsAre("complete"));
}

TEST(Volumes, OneBatchWithTheRootVolumeThenComplete) {
    const auto served = serveInProcess(request(Service::volumes));
    EXPECT_THAT(served.kinds(), ElementsAre("batch", "complete"));
    // Looked up by path, as the other volumes and their order depend on the machine.
    const auto root = served.item("/");
    ASSERT_TRUE(root);
    EXPECT_TRUE((*root)->isDirectory);
    EXPECT_EQ((*root)->metadataComplete, true);
    EXPECT_EQ((*root)->folderIdentity, folderIdentity("/"));
}

} // namespace
} // namespace ferrowin
