// The services behind the Properties window and the Open With menu, end to end through the
// worker client and the bundle's worker: properties of files, trees, links and selections; the
// applications of a private XDG data folder; a metadata batch of a whole claim.

#include "BundleClient.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace ferrowin {
namespace {

// The names of the account and group the tests run as: files they make are theirs.
std::string ownName() {
    // getpwuid gives null for an id without an account entry, and the name is then empty.
    // Returning a string copies the name, because a later lookup may overwrite the entry.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
}
std::string ownGroupName() {
    const group* entry = ::getgrgid(::getegid());
    return entry ? entry->gr_name : "";
}

using testing::Client;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::entryIdentity;
using testing::folderIdentity;
using testing::Listing;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// Nothing is checked here, so a test can pass repeated, missing or no paths and see how the worker
// answers.
WorkerRequest properties(std::vector<std::string> paths) {
    WorkerRequest request = WorkerRequest::make(Service::properties, "");
    request.paths = std::move(paths);
    return request;
}

// Keeps arrival order, so front() is the first partial answer and back() holds the final totals.
// The result is empty when no properties event came, so tests check listing.failure before using
// either end.
std::vector<PropertiesDetails> details(const Listing& listing) {
    std::vector<PropertiesDetails> out;
    for (const auto& event : listing.events)
        if (event.kind == EventKind::properties)
            out.push_back(*event.properties);
    return out;
}

// Each test gets a new fixture, so no client or folder is shared between tests. folder is declared
// last and therefore destroyed first, while the client still exists; run() waits for the request
// to end before that can happen.
class Properties : public ::testing::Test {
protected:
    Client client;
    TemporaryFolder folder;
};

TEST_F(Properties, AFileHasItsEntryAChecksumInputAndTwoEvents) {
    const std::string file = folder / "notes.txt";
    writeFile(file, "twelve bytes");
    ::chmod(file.c_str(), 0640);
    const auto listing = client.run(properties({file}));
    // The text after << is evaluated only when the assertion fails, which is when failure holds a
    // value, so the dereference is valid. The same pattern is used throughout these tests.
    ASSERT_FALSE(listing.failure) << *listing.failure;
    ASSERT_THAT(listing.kinds(), ElementsAre("properties", "properties", "complete"));
    // Only the final event's totals are complete.
    EXPECT_TRUE(details(listing).front().scanning);

    const auto last = details(listing).back();
    ASSERT_EQ(last.entries.size(), 1u);
    const PermissionEntry& entry = last.entries[0];
    struct stat s {};
    ::lstat(file.c_str(), &s);
    EXPECT_EQ(entry.path, file);
    // The identity is the device and inode numbers joined by a colon, so device 5 and inode 77
    // give "5:77".
    EXPECT_EQ(entry.identity, std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino));
    EXPECT_EQ(entry.entryIdentity, entryIdentity(file));
    EXPECT_EQ(entry.parentIdentity, folderIdentity(folder.path()));
    EXPECT_EQ(entry.mode, 0640);
    EXPECT_EQ(entry.owner, ownName());
    EXPECT_EQ(entry.groupID, s.st_gid);
    EXPECT_TRUE(entry.editable);
    EXPECT_FALSE(entry.directory || entry.symlink || entry.hasACL);
    ASSERT_TRUE(entry.checksumInput);
    EXPECT_EQ(entry.checksumInput->entryIdentity, *entry.entryIdentity);
    EXPECT_EQ(entry.checksumInput->parentIdentity, folderIdentity(folder.path()));
    EXPECT_EQ(entry.checksumInput->parentEntryIdentity, folderIdentity(folder.path()));
    EXPECT_EQ(entry.checksumInput->version.size, 12);
    // The version keeps the whole st_mode including the file type, 0100640 here, while entry.mode
    // above holds just 0640.
    EXPECT_EQ(entry.checksumInput->version.mode, s.st_mode);
    EXPECT_NO_THROW(entry.checksumInput->validate());
    // A selected file counts itself: one item of 12 bytes, the length of the text written above.
    EXPECT_EQ(last.bytes, 12);
    EXPECT_EQ(last.count, 1);
    EXPECT_FALSE(last.scanning);
    EXPECT_FALSE(last.freeBytes);
    EXPECT_FALSE(last.linkTarget);
    // The user may assign its own groups; its own group is among them.
    EXPECT_THAT(last.groups,
                ::testing::Contains(PermissionGroup{std::uint32_t(::getegid()), ownGroupName()}));
}

TEST_F(Properties, AnAccessControlListIsReported) {
    const std::string file = folder / "shared";
    writeFile(file);
    // A non-zero result covers both a missing setfacl command and a volume that refuses the entry,
    // and either one skips the test. The quotes keep the shell from splitting the path.
    if (std::system(("setfacl -m u:65534:r '" + file + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this volume takes no access control lists";
    const auto listing = client.run(properties({file}));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    EXPECT_TRUE(details(listing).back().entries[0].hasACL);
}

TEST_F(Properties, AFolderTreeCountsItsContentsWithFreeSpaceAndNeverFollowsLinks) {
    makeFolder(folder / "tree/a/b");
    makeFolder(folder / "tree/empty");
    makeFolder(folder / "elsewhere");
    writeFile(folder / "tree/a/ten", "0123456789");
    writeFile(folder / "tree/a/b/five", "01234");
    writeFile(folder / "tree/.hidden", "xy");
    writeFile(folder / "elsewhere/big", std::string(1000, 'x'));
    ASSERT_EQ(::symlink("../elsewhere", (folder / "tree/a/link").c_str()), 0);

    const auto listing = client.run(properties({folder / "tree"}));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto all = details(listing);
    // At least three events are needed: a first one without free space, a second that adds it, and
    // the final totals.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(listing.kinds().back(), "complete");
    EXPECT_TRUE(all[0].scanning);
    EXPECT_FALSE(all[0].freeBytes);
    ASSERT_TRUE(all[1].freeBytes);
    EXPECT_GT(*all[1].freeBytes, 0);
    // a, a/b, empty, the three files and the link (its own size, not the folder behind it).
    const auto& last = all.back();
    EXPECT_FALSE(last.scanning);
    EXPECT_EQ(last.count, 7);
    // A link's size is the length of its target text, 12 bytes here, so the sum is 10 + 5 + 2 + 12
    // = 29. Folders add to the count but nothing to the bytes, and the selected folder is not
    // counted at all.
    EXPECT_EQ(last.bytes, 10 + 5 + 2 + std::int64_t(std::string("../elsewhere").size()));
    EXPECT_FALSE(last.warning);
    EXPECT_TRUE(last.entries[0].directory);
    EXPECT_FALSE(last.entries[0].checksumInput);
    // From the second event on, the count may stay level or rise but must not fall. The bound i +
    // 1 keeps the right-hand index inside the list.
    for (std::size_t i = 1; i + 1 < all.size(); ++i)
        EXPECT_LE(all[i].count, all[i + 1].count);
}

// Deeper than a path can name: every level and the file at the bottom are counted through the
// folders that hold them, and nothing is said to have changed.
TEST_F(Properties, ATreeWhosePathsPassTheSystemLimitIsCountedWhole) {
    constexpr int depth = 3000; // "lvl/" each: the deepest paths pass 12,000 bytes
    // A chain this deep cannot be reached by one path string, so helpers build and remove it
    // instead of makeFolder.
    ASSERT_TRUE(testing::makeDeepChain(folder.path(), "lvl", depth, "bottom.txt", "seven b"));
    const auto listing = client.run(properties({folder / "lvl"}));
    // The chain is removed before the checks because a failed ASSERT returns from the test at once
    // and would leave it on disk.
    testing::removeDeepChain(folder.path(), "lvl", depth);
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto last = details(listing).back();
    // The selected folder is left out, so 2,999 folders and one file make 3,000.
    EXPECT_EQ(last.count, depth); // the levels below the selected one and the file
    EXPECT_EQ(last.bytes, 7);
    EXPECT_FALSE(last.warning) << *last.warning;
}

TEST_F(Properties, ASingleLinkHasItsResolvedTargetAndNoApplication) {
    makeFolder(folder / "docs");
    writeFile(folder / "docs/target.txt", "target");
    // The target text contains "." and ".." on purpose. Read from the link's own folder,
    // docs/./../docs/target.txt reduces to docs/target.txt, the clean absolute path expected as
    // linkTarget.
    ASSERT_EQ(::symlink("./../docs/target.txt", (folder / "docs/link").c_str()), 0);
    const auto listing = client.run(properties({folder / "docs/link"}));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    ASSERT_THAT(listing.kinds(), ElementsAre("properties", "properties", "complete"));
    const auto last = details(listing).back();
    EXPECT_EQ(last.linkTarget, folder / "docs/target.txt");
    EXPECT_FALSE(last.defaultApplication);
    const auto& entry = last.entries[0];
    EXPECT_TRUE(entry.symlink);
    EXPECT_FALSE(entry.editable);
    EXPECT_FALSE(entry.checksumInput);
    EXPECT_EQ(last.count, 1);
    // The size is that of the link text, 20 bytes, not the 6 bytes of the file it points to.
    EXPECT_EQ(last.bytes, std::int64_t(std::string("./../docs/target.txt").size()));
}

TEST_F(Properties, AMixedSelectionCountsWhatLiesInASelectedFolderOnce) {
    makeFolder(folder / "box");
    writeFile(folder / "box/inside", "1234");
    writeFile(folder / "outside", "123");
    // The file inside box is listed before box itself, so the worker cannot rely on meeting the
    // folder first when it avoids counting the file twice.
    const auto listing =
        client.run(properties({folder / "box/inside", folder / "box", folder / "outside"}));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto last = details(listing).back();
    ASSERT_EQ(last.entries.size(), 3u);
    EXPECT_EQ(last.entries[0].path, folder / "box/inside");
    EXPECT_EQ(last.entries[1].path, folder / "box");
    // inside (4 bytes) and outside (3 bytes) are counted, giving 2 items and 7 bytes. box keeps
    // its place in entries but adds nothing to the count.
    EXPECT_EQ(last.count, 2);
    EXPECT_EQ(last.bytes, 7);
    // Several items: no free space, link target or application.
    EXPECT_FALSE(last.freeBytes || last.linkTarget || last.defaultApplication);
}

TEST_F(Properties, ASelectionThatCannotBeReadIsRefused) {
    writeFile(folder / "here");
    struct Case {
        WorkerRequest request;
        std::string message;
    };
    // In the first two cases "here" exists and could be read, yet the whole selection is refused.
    // The message for a missing item names its last path component, not the full path.
    const Case cases[] = {
        {properties({folder / "here", folder / "gone"}), "This item is unavailable: gone"},
        {properties({folder / "here", folder / "here"}),
         "Select each item only once to read its properties."},
        {properties({}), "Select an item to read its properties."},
    };
    for (const auto& c : cases) {
        const auto listing = client.run(c.request);
        // A refusal may arrive as the stream's failure or as the message of the last event, so
        // both are looked at before falling back to an empty text.
        const std::string message = listing.failure ? *listing.failure
                                    : listing.events.empty()
                                        ? std::string()
                                        : listing.events.back().message.value_or("");
        EXPECT_EQ(message, c.message);
        EXPECT_THAT(listing.kinds(), ::testing::Not(::testing::Contains("properties")));
    }
}

// Applications, from a home whose XDG data folder holds the test's own desktop files.
class Applications : public ::testing::Test {
protected:
    TemporaryFolder home;

    // A desktop file, and its types in the folder's MIME cache, as update-desktop-database
    // writes it (GIO looks types up there).
    void application(const std::string& file, const std::string& name,
                     const std::vector<std::string>& types) {
        std::string list;
        for (const auto& type : types) {
            list += type + ";";
            // cache_ keeps growing over the calls, so each call rewrites the cache file with every
            // desktop file added so far. After Zeta and Alpha, the image/x-xcf line reads
            // "zeta-paint.desktop;alpha-paint.desktop;".
            cache_[type] += file + ";";
        }
        writeFile(home / (".local/share/applications/" + file),
                  "[Desktop Entry]\nType=Application\nName=" + name +
                      "\nExec=/bin/true %f\nMimeType=" + list + "\n");
        std::string text = "[MIME Cache]\n";
        for (const auto& [type, files] : cache_)
            text += type + "=" + files + "\n";
        writeFile(home / ".local/share/applications/mimeinfo.cache", text);
    }

    Listing run(const std::vector<std::string>& paths) {
        WorkerRequest request = WorkerRequest::make(Service::applications, "");
        request.paths = paths;
        const std::string homePath = home.path();
        // The environment changes in the forked child alone. With the two XDG variables unset, the
        // defaults under HOME apply, .local/share and .config, which is where the tests write.
        // Applications installed on the system can still appear in the answer.
        return testing::runInChild(request, [&] {
            return ::setenv("HOME", homePath.c_str(), 1) == 0 && ::unsetenv("XDG_DATA_HOME") == 0 &&
                   ::unsetenv("XDG_CONFIG_HOME") == 0;
        });
    }

    // The applications of the test's own folder, in the order they were listed.
    std::vector<std::string> ours(const Listing& listing) const {
        // Drops applications installed on the system, which differ between machines. In a pair,
        // source is the displayed name and destination the path of the desktop file. at(0) throws
        // if no event came, and rfind from position 0 matches only at the start of the path.
        std::vector<std::string> out;
        const std::string prefix = home / ".local/share/applications/";
        for (const auto& pair : *listing.events.at(0).pairs)
            if (pair.destination.rfind(prefix, 0) == 0)
                out.push_back(pair.source);
        return out;
    }

private:
    // Maps each MIME type to its desktop file names, each followed by a semicolon, in the order
    // they were added.
    std::map<std::string, std::string> cache_;
};

TEST_F(Applications, TheSharedDefaultComesFirstThenTheCommonOnesByName) {
    makeFolder(home / ".local/share/applications");
    makeFolder(home / ".config");
    const std::vector<std::string> types = {"image/x-xcf", "image/openraster"};
    application("zeta-paint.desktop", "Zeta", types);
    application("alpha-paint.desktop", "Alpha", {"image/x-xcf"});
    // Paint 10 is added before Paint 9 and also precedes it in plain text order, so the expected 9
    // before 10 can only come from comparing the numbers by value.
    application("paint 10.desktop", "Paint 10", types);
    application("paint 9.desktop", "Paint 9", types);
    writeFile(home / ".config/mimeapps.list",
              "[Default Applications]\nimage/x-xcf=zeta-paint.desktop\n"
              "image/openraster=zeta-paint.desktop\n");
    writeFile(home / "a.xcf");
    writeFile(home / "b.ora");

    const auto one = run({home / "a.xcf"});
    ASSERT_FALSE(one.failure) << *one.failure;
    ASSERT_THAT(one.kinds(), ElementsAre("applications", "complete"));
    const std::string zeta = home / ".local/share/applications/zeta-paint.desktop";
    // The event's message carries the path of the default application's desktop file, and the same
    // application leads the list.
    EXPECT_EQ(one.events[0].message, zeta);
    EXPECT_EQ(one.events[0].pairs->at(0).destination, zeta);
    // Named and sorted as the entries name them, numbers by their value.
    EXPECT_THAT(ours(one), ElementsAre("Zeta", "Alpha", "Paint 9", "Paint 10"));

    // Alpha cannot open the second file; both share the default.
    const auto both = run({home / "a.xcf", home / "b.ora"});
    ASSERT_FALSE(both.failure) << *both.failure;
    EXPECT_EQ(both.events[0].message, zeta);
    EXPECT_THAT(ours(both), ElementsAre("Zeta", "Paint 9", "Paint 10"));
}

TEST_F(Applications, DifferentDefaultsLeaveNoDefaultAndAPlainOrder) {
    makeFolder(home / ".local/share/applications");
    makeFolder(home / ".config");
    // Both applications open both files, so only the differing defaults set this case apart. No
    // message is given, and Beta precedes Zeta by name although Zeta was added first.
    application("zeta-paint.desktop", "Zeta", {"image/x-xcf", "image/openraster"});
    application("beta-paint.desktop", "Beta", {"image/x-xcf", "image/openraster"});
    writeFile(home / ".config/mimeapps.list",
              "[Default Applications]\nimage/x-xcf=zeta-paint.desktop\n"
              "image/openraster=beta-paint.desktop\n");
    writeFile(home / "a.xcf");
    writeFile(home / "b.ora");
    const auto both = run({home / "a.xcf", home / "b.ora"});
    ASSERT_FALSE(both.failure) << *both.failure;
    EXPECT_FALSE(both.events[0].message);
    EXPECT_THAT(ours(both), ElementsAre("Beta", "Zeta"));
}

// A metadata batch answers a whole claim of 256 paths in one acknowledged batch.
class MetadataBatch : public ::testing::Test {
protected:
    Client client;
    TemporaryFolder folder;

    static WorkerRequest batch(std::vector<std::string> paths) {
        WorkerRequest request = WorkerRequest::make(Service::metadataBatch, "");
        request.paths = std::move(paths);
        return request;
    }
};

TEST_F(MetadataBatch, TwoHundredFiftySixPathsComeBackInOrderWithFullDetails) {
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) {
        // Even numbers become .png and odd ones .txt, so the batch mixes two kinds of file.
        paths.push_back(folder / ("item " + std::to_string(i) + (i % 2 ? ".txt" : ".png")));
        writeFile(paths.back(), std::to_string(i));
    }
    const auto listing = client.run(batch(paths));
    ASSERT_FALSE(listing.failure) << *listing.failure;
    ASSERT_THAT(listing.kinds(), ElementsAre("batch", "complete"));
    // One acknowledgement means that all 256 items came in a single batch event, since the
    // collecting client acknowledges each batch it receives.
    EXPECT_EQ(listing.acknowledged, 1);
    const auto items = listing.items();
    ASSERT_EQ(items.size(), 256u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Sorting by name would put "item 10" before "item 2", so matching index by index shows
        // that the order of the request is kept.
        EXPECT_EQ(items[i]->path, paths[i]);
        EXPECT_TRUE(items[i]->metadataComplete);
        EXPECT_TRUE(items[i]->metadataVersion);
        EXPECT_EQ(items[i]->ownerName, ownName());
    }
    // item 0.png holds only the text "0", so eligibility does not depend on the file being a real
    // image.
    EXPECT_TRUE(items[0]->thumbnailEligible.value_or(false));
}

TEST_F(MetadataBatch, VanishedPathsAreLeftOutWithOneWarning) {
    writeFile(folder / "kept");
    // The missing path comes first, so the one after it must still be answered. The warning
    // follows the batch and does not end the request as an error.
    const auto some = client.run(batch({folder / "gone", folder / "kept"}));
    ASSERT_FALSE(some.failure) << *some.failure;
    ASSERT_THAT(some.kinds(), ElementsAre("batch", "warning", "complete"));
    EXPECT_EQ(some.items().size(), 1u);
    EXPECT_EQ(some.events[1].message, "Some file details could not be read. Refresh to retry.");

    // With nothing found there is no empty batch, just the warning and the normal end.
    const auto none = client.run(batch({folder / "gone"}));
    EXPECT_THAT(none.kinds(), ElementsAre("warning", "complete"));
}

TEST_F(MetadataBatch, AMalformedSelectionIsRefused) {
    std::vector<std::string> tooMany;
    // 257 is one more than the largest selection accepted, the 256 of the first batch test.
    for (int i = 0; i < 257; ++i)
        tooMany.push_back(folder / std::to_string(i));
    // The cases are too many paths, none, a repeated path and a relative one. None of these files
    // is created, yet the answer is a refusal and not the warning for vanished paths, so the form
    // of the list is judged first.
    const std::vector<std::vector<std::string>> cases = {
        tooMany, {}, {folder / "a", folder / "a"}, {"relative"}};
    for (const auto& paths : cases) {
        const auto listing = client.run(batch(paths));
        const std::string message = listing.failure ? *listing.failure
                                    : listing.events.empty()
                                        ? std::string()
                                        : listing.events.back().message.value_or("");
        // The size printed on failure tells the cases apart: 257, 0, 2 and 1.
        EXPECT_EQ(message, "Invalid file details selection.") << paths.size();
    }
}

} // namespace
} // namespace ferrowin
