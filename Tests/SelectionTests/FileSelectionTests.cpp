// Identity bindings built from listing rows, and their checks against the job and the disk.

#include "Selection/FileSelection.hpp"

#include "Model/ServiceError.hpp"
#include "ServiceErrorMessage.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ferrowin {
namespace {

using testing::folderIdentity;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// The expected identity of an entry on disk, as device:inode:type. It uses lstat, so a link that
// takes a file's place gets its own inode and type and cannot pass for the file it points to.
std::string entryIdentity(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" +
           std::to_string(s.st_mode & S_IFMT);
}

// Builds a listing row with just the fields these tests need. An identity of nullopt stands for a
// row whose details were not loaded, which differs from one that holds an empty string.
FileItem item(const std::string& path, std::optional<std::string> entry,
              std::optional<std::string> parent, bool folder = false, bool link = false) {
    FileItemFields fields;
    fields.path = path;
    fields.entryIdentity = std::move(entry);
    fields.parentIdentity = std::move(parent);
    fields.isDirectory = folder;
    fields.isSymlink = link;
    return FileItem(std::move(fields));
}

TEST(IdentityRule, ValidAndInvalidIdentities) {
    // The last part must be exactly one file type: 16384 is a folder, 4096 a pipe and 32768 a
    // regular file.
    EXPECT_TRUE(FileSelection::validIdentity("1:2:16384"));
    EXPECT_TRUE(FileSelection::validIdentity("1:2:4096"));
    EXPECT_TRUE(FileSelection::validIdentity("18446744073709551615:2:32768")); // full dev_t
    // Each entry breaks one rule: no type, a stray bit beside the folder type, too few or too many
    // parts, an empty part, a letter, a type above 16 bits, and a sign.
    for (const char* invalid : {"1:2:0", "1:2:16385", "1:2", "1:2:3:4", ":2:16384", "a:2:16384",
                                "1:2:65536", "-1:2:16384"})
        EXPECT_FALSE(FileSelection::validIdentity(invalid)) << invalid;
    // A device number of 75 digits is far beyond 64 bits, whose largest value has 20 digits.
    EXPECT_FALSE(FileSelection::validIdentity(std::string(75, '1') + ":2:16384"));
}

TEST(IdentityRule, PathRules) {
    EXPECT_EQ(FileSelection::containingFolder("/a"), "/");
    // The root is its own containing folder, so walking upwards ends there.
    EXPECT_EQ(FileSelection::containingFolder("/"), "/");
    // The trailing slash goes first; otherwise the last name would be empty and the answer would
    // be /a/b.
    EXPECT_EQ(FileSelection::containingFolder("/a/b/"), "/a");
    EXPECT_EQ(FileSelection::normalForm("/a/b/"), "/a/b");
    // The short form drops the type and keeps device and inode.
    EXPECT_EQ(FileSelection::shortIdentity("7:9:16384"), "7:9");
}

TEST(Bindings, BuildsFromSelectedRowsAndRefusesIncompleteOnes) {
    const std::vector<FileItem> rows{item("/d/a", "1:10:32768", "1:5:16384"),
                                     item("/d/b", "1:11:32768", "1:5:16384"),
                                     item("/d/ignored", std::nullopt, std::nullopt)};
    // The third row has no identities, but it is not selected and so does not spoil the result.
    const auto entries = FileSelection::bindings(rows, {"/d/a", "/d/b"});
    EXPECT_EQ(entries, (IdentityMap{{"/d/a", "1:10:32768"}, {"/d/b", "1:11:32768"}}));
    // Both items lie in /d with the same identity, so they share a single entry.
    EXPECT_EQ(FileSelection::sourceParentBindings(rows, {"/d/a", "/d/b"}),
              (IdentityMap{{"/d", "1:5:16384"}}));

    EXPECT_EQ(messageOf([&] { FileSelection::bindings(rows, {"/d/ignored"}); }),
              "Refresh the folder and select the items again before continuing.");
    // A selected path without a row, and below it a path selected twice, get the same refusal:
    // each selected path has to match one row of its own.
    EXPECT_EQ(messageOf([&] {
                  FileSelection::bindings(rows, {"/d/a", "/d/missing"});
              }),
              "The selected file details are incomplete. Refresh the folder and select the items "
              "again.");
    EXPECT_EQ(messageOf([&] {
                  FileSelection::bindings(rows, {"/d/a", "/d/a"});
              }),
              "The selected file details are incomplete. Refresh the folder and select the items "
              "again.");
    // Both rows name /d as their folder but disagree on its inode, 5 against 6. One path cannot
    // stand for two folders, so neither identity may be chosen.
    const std::vector<FileItem> split{item("/d/a", "1:10:32768", "1:5:16384"),
                                      item("/d/b", "1:11:32768", "1:6:16384")};
    EXPECT_EQ(messageOf([&] {
                  FileSelection::sourceParentBindings(split, {"/d/a", "/d/b"});
              }),
              "The selected containing folder changed while loading. Refresh the folder and "
              "select the items again.");
    const std::vector<FileItem> notFolder{item("/d/a", "1:10:32768", "1:5:32768")};
    EXPECT_EQ(messageOf([&] { FileSelection::sourceParentBindings(notFolder, {"/d/a"}); }),
              "The destination folder details are not ready. Refresh the destination folder "
              "before continuing.");
}

TEST(Bindings, ParentBindingsAndTopLevel) {
    FilePair pair("/s/a", "/t/a");
    // Without recorded identities the result is an empty optional, not an empty map, so callers
    // can tell unrecorded folders from recorded ones.
    EXPECT_FALSE(FileSelection::parentBindings({pair}, false));
    pair.destinationParentIdentity = "1:2:16384";
    pair.sourceParentIdentity = "1:3:16384";
    // The flag limits the result to the destination's folder; with false the source's folder /s is
    // added, which makes two entries.
    EXPECT_EQ(*FileSelection::parentBindings({pair}, true), (IdentityMap{{"/t", "1:2:16384"}}));
    EXPECT_EQ(FileSelection::parentBindings({pair}, false)->size(), 2u);
    FilePair other("/s/b", "/t/b");
    // The second pair gives /t the inode 9 where the first gave 2, and the conflict is refused,
    // not settled in favour of either.
    other.destinationParentIdentity = "1:9:16384";
    EXPECT_EQ(messageOf([&] {
                  FileSelection::parentBindings({pair, other}, true);
              }),
              "The recorded operation has conflicting containing folders. Items have been kept.");

    // /a/b lies inside the selected folder /a and is left out. /ab only shares its first letters
    // with /a, so the comparison has to respect the slash between names.
    const auto kept = FileSelection::topLevel(
        {item("/a", "", "", true), item("/a/b", "", ""), item("/ab", "", "")});
    EXPECT_EQ(kept, (std::vector<std::string>{"/a", "/ab"}));
    // A link to a folder does not contain what lies behind it, so the item beneath it must be kept
    // as well.
    EXPECT_EQ(
        FileSelection::topLevel({item("/a", "", "", true, true), item("/a/b", "", "")}).size(), 2u);
}

TEST(Bindings, DestinationLookups) {
    Job job;
    // The trailing slash must not matter: /t/ and the folder of /t/x have to be recognised as the
    // same place.
    job.destination = "/t/";
    job.destinationIdentity = "1:2:16384";
    job.parentIdentities = IdentityMap{{"/t", "1:99:16384"}, {"/s", "1:3:16384"}};
    // Two identities are on record for /t, and the job's own destination identity wins: the answer
    // has inode 2, not the map's 99, in the short form without the type.
    EXPECT_EQ(FileSelection::selectedDestinationParent(job, "/t/x"), "1:2");
    EXPECT_EQ(FileSelection::selectedSourceParent(job, "/s/x"), "1:3");
    // A folder that was not recorded gives an empty result, not an error.
    EXPECT_FALSE(FileSelection::selectedSourceParent(job, "/u/x"));
}

// One way to spoil a valid job: the change is applied to a fresh copy, and the message is the
// refusal it must bring. The name labels a failing case in the test output.
struct JobCase {
    const char* name;
    std::function<void(Job&)> change;
    const char* message;
};

TEST(BindingValidation, RefusesInconsistentJobs) {
    // A consistent copy of /s/a into /t, with the identities of both folders and of the source
    // recorded. The cases below each start from it.
    const auto base = [] {
        Job job;
        job.kind = OperationKind::copy;
        job.sources = {"/s/a"};
        job.destination = "/t";
        job.destinationIdentity = "1:2:16384";
        job.parentIdentities = IdentityMap{{"/s", "1:3:16384"}, {"/t", "1:2:16384"}};
        job.sourceIdentities = IdentityMap{{"/s/a", "1:4:32768"}};
        return job;
    };
    // Proves that the starting job passes, so each refusal further down is caused by its change
    // alone.
    EXPECT_NO_THROW(FileSelection::validateBindings(base()));
    // Several changes also drop the folder map or the destination. An altered job could otherwise
    // be refused for its folders first, with another message than the one under test.
    const std::vector<JobCase> cases{
        {"destination folder not recorded", [](Job& j) { j.parentIdentities->erase("/t"); },
         "The saved containing folders do not match this operation. Items have been kept."},
        {"relative folder key", [](Job& j) { (*j.parentIdentities)["rel"] = "1:3:16384"; },
         "The saved containing folders do not match this operation. Items have been kept."},
        {"too many folders",
         [](Job& j) {
             // Adds 20,000 well-formed entries, so it is their number and not their form that is
             // refused.
             for (int i = 0; i < 20000; ++i)
                 (*j.parentIdentities)["/f" + std::to_string(i)] = "1:3:16384";
         },
         "The saved containing folders do not match this operation. Items have been kept."},
        {"folder identity of a file", [](Job& j) { (*j.parentIdentities)["/s"] = "1:3:32768"; },
         "The destination folder details are not ready. Refresh the destination folder before "
         "continuing."},
        {"destination identity on a delete",
         [](Job& j) {
             // A delete has no destination, so the identity left over from the copy contradicts
             // the kind of job.
             j.kind = OperationKind::remove;
             j.parentIdentities.reset();
         },
         "The saved destination folder identity is invalid. Choose the destination again."},
        {"relative destination",
         [](Job& j) {
             j.destination = "t";
             j.parentIdentities.reset();
         },
         "The saved destination folder identity is invalid. Choose the destination again."},
        {"rename into another folder",
         [](Job& j) {
             // The job still leads from /s/a to /t, which lies outside /s, and a rename has to
             // stay within its folder.
             j.kind = OperationKind::rename;
             j.parentIdentities.reset();
         },
         "The saved rename destination does not match its parent folder."},
        {"source identities on a create",
         [](Job& j) {
             j.kind = OperationKind::createFile;
             // The optional holds a value here, though the map is empty; that is not the same as
             // having no source identities.
             j.sourceIdentities = IdentityMap{};
         },
         "The saved file selection is incomplete or invalid. Select the items again."},
        {"repeated source",
         [](Job& j) {
             // Two sources now stand against one recorded identity, and the same item would be
             // handled twice.
             j.sources = {"/s/a", "/s/a"};
         },
         "The saved file selection is incomplete or invalid. Select the items again."},
        {"invalid source identity", [](Job& j) { (*j.sourceIdentities)["/s/a"] = "1:4"; },
         "The saved file selection is incomplete or invalid. Select the items again."},
        {"conflicting rename entries",
         [](Job& j) {
             j.kind = OperationKind::batchRename;
             // The destination and its identity are cleared, and the folder map is cut down to /s,
             // so that only the rename entries are left to disagree.
             j.destinationIdentity.reset();
             j.destination.clear();
             j.parentIdentities = IdentityMap{{"/s", "1:3:16384"}};
             RenameEntry first, second;
             first.source = "/s/a";
             first.parentIdentity = "1:3:16384";
             second.source = "/s/b";
             // Both entries lie in /s, but this one records inode 8 for it where the first records
             // 3.
             second.parentIdentity = "1:8:16384";
             j.renameEntries = std::vector{first, second};
         },
         "The rename selection has conflicting containing folders. Select the items again."},
        {"duplicate outside its folder", [](Job& j) { j.duplicateItems = true; },
         "Open the containing folder and select items to duplicate."},
    };
    for (const auto& c : cases) {
        // A new job for each case keeps one change from leaking into the next.
        Job job = base();
        c.change(job);
        EXPECT_EQ(messageOf([&] { FileSelection::validateBindings(job); }), c.message) << c.name;
    }
}

// The counterpart of the last case above: the source lies directly in the destination folder, as
// duplicating requires, so a single folder entry covers both sides.
TEST(BindingValidation, DuplicateJobInItsOwnFolderPasses) {
    Job job;
    job.kind = OperationKind::copy;
    job.duplicateItems = true;
    job.sources = {"/t/a"};
    job.destination = "/t";
    job.destinationIdentity = "1:2:16384";
    job.parentIdentities = IdentityMap{{"/t", "1:2:16384"}};
    job.sourceIdentities = IdentityMap{{"/t/a", "1:4:32768"}};
    EXPECT_NO_THROW(FileSelection::validateBindings(job));
}

// Once /a has been moved, /a/b is no longer at its path, so a move that lists both could not
// finish as recorded.
TEST(BindingValidation, DestructiveSelectionsMustNotNest) {
    Job job;
    job.kind = OperationKind::move;
    job.sources = {"/a", "/a/b"};
    EXPECT_EQ(messageOf([&] { FileSelection::validateDestructiveSources(job); }),
              "A selected folder already includes its selected enclosed items. Select the folder "
              "once, or select only its contents.");
    // /ab is a neighbour of /a and not inside it, despite the common beginning.
    job.sources = {"/a", "/ab"};
    EXPECT_NO_THROW(FileSelection::validateDestructiveSources(job));
    // A copy leaves its sources in place, so the same nested pair is allowed.
    job.kind = OperationKind::copy;
    job.sources = {"/a", "/a/b"};
    EXPECT_NO_THROW(FileSelection::validateDestructiveSources(job));
}

// Sets up a real source folder, a destination folder and a file, with a copy job that records
// their identities as they are on disk. Each test then changes the disk behind the job's back and
// checks which validation notices and what it reports.
class BoundItems : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolder(folder / "src");
        makeFolder(folder / "dest");
        writeFile(folder / "src/a", "data");
        // The identities are read from the disk after the folders and the file exist, and before a
        // test changes anything; they are what the later checks compare against.
        job.kind = OperationKind::copy;
        job.sources = {folder / "src/a"};
        job.destination = folder / "dest";
        job.destinationIdentity = folderIdentity(folder / "dest");
        job.parentIdentities = IdentityMap{{folder / "src", folderIdentity(folder / "src")},
                                           {folder / "dest", folderIdentity(folder / "dest")}};
        job.sourceIdentities = IdentityMap{{folder / "src/a", entryIdentity(folder / "src/a")}};
    }

    // A new fixture object is made for each test, so these folders and the job start fresh every
    // time.
    TemporaryFolder folder;
    Job job;
};

// The baseline for the tests below: with the disk as recorded, the checks of the form, the
// folders, the source and the destination all pass.
TEST_F(BoundItems, UnchangedItemsPass) {
    EXPECT_NO_THROW(FileSelection::validateBindings(job));
    EXPECT_NO_THROW(FileSelection::validateBoundParents(job));
    EXPECT_NO_THROW(FileSelection::validateBoundSource(folder / "src/a", job));
    EXPECT_NO_THROW(FileSelection::validateBoundDestination(job));
}

// Removing the file leaves its folder's identity as it was, so the folder check passes and the
// message is about the item.
TEST_F(BoundItems, VanishedSourceIsRefused) {
    ::unlink((folder / "src/a").c_str());
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundSource(folder / "src/a", job); }),
              "The selected item is no longer available. Select it again.\nItem: " +
                  (folder / "src/a"));
}

TEST_F(BoundItems, ReplacedSourceIsRefusedEvenAsALinkToTheSameName) {
    const std::string replaced =
        "The selected item was replaced or its location changed. It has been left untouched. "
        "Select the item again.\nItem: " +
        (folder / "src/a");
    // The new file has the same name and the same content, and exists beside the old one before
    // the rename, so its inode must differ. Equal content does not make it the selected item.
    writeFile(folder / "src/new", "data");
    ::rename((folder / "src/new").c_str(), (folder / "src/a").c_str());
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundSource(folder / "src/a", job); }),
              replaced);
    ::unlink((folder / "src/a").c_str());
    // The link's target does not exist. A check that followed it would report the item as
    // unavailable, so this message shows that the entry itself is examined.
    ASSERT_EQ(::symlink("elsewhere", (folder / "src/a").c_str()), 0);
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundSource(folder / "src/a", job); }),
              replaced);
}

TEST_F(BoundItems, ReplacedContainingFolderIsRefusedByItsFolderCheck) {
    // Renaming the folder aside, and not deleting it, keeps its inode in use, so the new src
    // cannot end up with the recorded identity.
    std::filesystem::rename(folder / "src", folder / "old");
    makeFolder(folder / "src");
    writeFile(folder / "src/a", "data");
    // A source's folder is not named a destination; a replaced folder is named before the item
    // it no longer holds.
    const std::string changed =
        "A containing folder of the selected items changed or is no longer available. Items "
        "have been kept. Select the items again.\nFolder: " +
        (folder / "src");
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundSource(folder / "src/a", job); }),
              changed);
    ::unlink((folder / "src/a").c_str());
    // With the file gone as well, the message still names the folder, so the folder is checked
    // before the item in it.
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundSource(folder / "src/a", job); }),
              changed);
}

TEST_F(BoundItems, DestinationChecks) {
    // A destination is followed through links, unlike a source: what counts is that the folder
    // reached has the recorded identity.
    ASSERT_EQ(::symlink((folder / "dest").c_str(), (folder / "link").c_str()), 0);
    Job throughLink = job;
    throughLink.destination = folder / "link";
    EXPECT_NO_THROW(FileSelection::validateBoundDestination(throughLink));

    std::filesystem::rename(folder / "dest", folder / "kept"); // kept, so its inode is not reused
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundDestination(job); }),
              "Transfer failed while opening the selected destination folder: No such file or "
              "directory (errno 2). Items have been kept.\nFolder: " +
                  (folder / "dest"));
    // Something is at the path again, but it cannot be opened as a folder, so the system's error
    // is ENOTDIR (20) in place of ENOENT (2).
    writeFile(folder / "dest", "a file where the folder was");
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundDestination(job); }),
              "Transfer failed while opening the selected destination folder: Not a directory "
              "(errno 20). Items have been kept.\nFolder: " +
                  (folder / "dest"));
    ::unlink((folder / "dest").c_str());
    // Opening succeeds this time, and only the comparison of identities can tell the new folder
    // from the chosen one, so the message carries no system error.
    makeFolder(folder / "dest");
    EXPECT_EQ(messageOf([&] { FileSelection::validateBoundDestination(job); }),
              "The selected destination folder changed or is no longer available. Items have "
              "been kept. Choose the destination again.\nFolder: " +
                  (folder / "dest"));
}

} // namespace
} // namespace ferrowin
