// Captures on disk: pasted paths read through their folders and proved, and a chosen folder
// read twice; both refuse an item replaced between the readings.

#include "Selection/FolderSelection.hpp"
#include "Selection/SelectionSnapshot.hpp"

#include "Model/ServiceError.hpp"
#include "ServiceErrorMessage.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace ferrowin {
namespace {

using testing::folderIdentity;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// Gives device, inode and file type as decimal numbers, such as 1:2:32768 for a regular file.
// lstat describes a link itself and not its target, and the mask drops the permission bits, so a
// chmod leaves the identity unchanged.
std::string identity(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" +
           std::to_string(s.st_mode & S_IFMT);
}

// Puts another file at the same path in one step. Both files exist until the rename, so the new
// one cannot have been given the old one's inode number, and the path is at no moment empty.
void replace(const std::string& path) {
    const auto aside = path + ".new";
    writeFile(aside, "other");
    ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
}

TEST(SelectionSnapshot, CapturesItemsWithTheirIdentities) {
    TemporaryFolder folder;
    const auto a = folder / "a.txt", sub = folder / "sub", link = folder / "link";
    writeFile(a);
    makeFolder(sub);
    ASSERT_EQ(::symlink(sub.c_str(), link.c_str()), 0);
    // Unlike link, which is selected itself, this one serves as a folder on the way to an item.
    const auto through = folder / "via";
    ASSERT_EQ(::symlink(sub.c_str(), through.c_str()), 0);
    writeFile(sub + "/.inner");
    int progress = 0;
    const auto items =
        SelectionSnapshot::capture({a, sub, link, through + "/.inner"}, [&] { ++progress; });
    ASSERT_EQ(items.size(), 4u);
    // Four items bring a single call, since progress is reported at the first item and then at
    // every 128th.
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(items[0]->entryIdentity, identity(a));
    EXPECT_EQ(items[0]->parentIdentity, folderIdentity(folder.path()));
    // Permission bits alone: the file type, 32768 for a regular file, is not mixed in.
    EXPECT_EQ(items[0]->permissions, 0644);
    EXPECT_EQ(items[0]->metadataComplete, false);
    EXPECT_TRUE(items[1]->isDirectory);
    // The link points to a folder but is described as a link, because a capture must not follow
    // the item it was given.
    EXPECT_TRUE(items[2]->isSymlink && !items[2]->isDirectory);
    EXPECT_EQ(items[2]->entryIdentity, identity(link));
    // Reached through a link: the real folder's identity, the path as given.
    EXPECT_EQ(items[3]->path, through + "/.inner");
    EXPECT_EQ(items[3]->parentIdentity, folderIdentity(sub));
    EXPECT_TRUE(items[3]->hidden);
}

TEST(SelectionSnapshot, ProgressEvery128Items) {
    TemporaryFolder folder;
    std::vector<std::string> paths;
    // 257 is two full blocks of 128 and one more, so the calls fall at items 0, 128 and 256.
    for (int i = 0; i < 257; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        writeFile(paths.back());
    }
    int progress = 0;
    std::vector<std::size_t> seen;
    SelectionSnapshot::capture(
        paths, [&] { seen.push_back(static_cast<std::size_t>(progress++)); },
        [&](std::size_t index) {
            if (index % 128 == 0) {
                // Progress comes before the item's own hook: at index 128 the count must already
                // be 128 / 128 + 1 = 2.
                EXPECT_EQ(static_cast<std::size_t>(progress), index / 128 + 1);
            }
        });
    EXPECT_EQ(progress, 3);
    paths.resize(128);
    progress = 0;
    // Exactly one block gives one call; there is no extra call at the end.
    SelectionSnapshot::capture(paths, [&] { ++progress; });
    EXPECT_EQ(progress, 1);
}

TEST(SelectionSnapshot, RefusesInvalidSelectionsBeforeOpeningAnything) {
    const auto refused = "Choose a valid selection of up to 10,000 named files or folders.";
    // One more than the limit of 10,000.
    std::vector<std::string> many(10'001);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = "/nowhere/" + std::to_string(i);
    const std::vector<std::vector<std::string>> cases{
        {},
        many,
        {"/nowhere/a", "/nowhere/a"},
        {"relative"},
        {"/" + std::string(4'096, 'a')},
        {"/nowhere/."},
        {"/nowhere/.."},
        {"/nowhere/" + std::string(256, 'a')},
    };
    // Nothing needs to exist under these paths: a selection that got as far as the disk would fail
    // with a reading error and not with this message.
    for (const auto& paths : cases)
        EXPECT_EQ(messageOf([&] { SelectionSnapshot::capture(paths, [] {}); }), refused);
}

TEST(SelectionSnapshot, RefusesAnItemReplacedDuringTheCapture) {
    TemporaryFolder folder;
    const auto a = folder / "a", b = folder / "b";
    writeFile(a);
    writeFile(b);
    // The hook swaps a while a itself is being captured, so its own two readings disagree.
    EXPECT_EQ(messageOf([&] {
                  SelectionSnapshot::capture(
                      {a, b}, [] {},
                      [&](std::size_t i) {
                          if (i == 0)
                              replace(a);
                      });
              }),
              "A selected file or its containing folder changed while checking it. Paste or drag "
              "the selection again.\nItem: " +
                  a);
    // Here a has already been captured when it is swapped during the second item. Only a later
    // check of the items already read can notice, and it answers with a different message.
    EXPECT_EQ(messageOf([&] {
                  SelectionSnapshot::capture(
                      {a, b}, [] {},
                      [&](std::size_t i) {
                          if (i == 1)
                              replace(a);
                      });
              }),
              "The selected item was replaced or its location changed. It has been left untouched. "
              "Select the item again.\nItem: " +
                  a);
    // rfind with position 0 tests for a prefix, which leaves the system's error text after it
    // unchecked.
    EXPECT_EQ(messageOf([&] {
                  SelectionSnapshot::capture({folder / "missing"}, [] {});
              }).rfind("File selection failed while reading the selected item: ", 0),
              0u);
}

TEST(FolderSelection, ReadsAFolderAndItsIdentity) {
    TemporaryFolder folder;
    const auto sub = folder / "sub", link = folder / "link", file = folder / "file";
    makeFolder(sub);
    writeFile(file);
    ASSERT_EQ(::symlink(sub.c_str(), link.c_str()), 0);
    // The path stays as given, while the identity is that of the folder the link leads to.
    const auto read = FolderSelection::read(link);
    EXPECT_EQ(read.path(), link);
    EXPECT_EQ(read.identity(), folderIdentity(sub));
    EXPECT_EQ(messageOf([&] { FolderSelection::read(file); }),
              "Choose a folder for this operation.\nItem: " + file);
    EXPECT_EQ(messageOf([&] { FolderSelection::read("relative"); }),
              "Choose a valid folder location.");
    EXPECT_EQ(messageOf([&] {
                  FolderSelection::read(folder / "missing");
              }).rfind("Folder selection failed while checking the folder: ", 0),
              0u);
    EXPECT_EQ(messageOf([&] {
                  // The hook runs between the two readings. Renaming the old folder aside keeps
                  // its inode in use, so the new folder at the same path is certain to have
                  // another identity.
                  FolderSelection::read(sub, [&] {
                      ASSERT_EQ(std::rename(sub.c_str(), (folder / "old").c_str()), 0);
                      makeFolder(sub);
                  });
              }),
              "The folder changed while it was being selected. Choose it again.\nFolder: " + sub);
}

TEST(FolderSelection, ChecksTheRecordItMakes) {
    EXPECT_EQ(messageOf([] { FolderSelection("relative", "1:2:16384"); }),
              "Choose a valid folder location.");
    // 32768 is the type of a regular file; a folder's identity must end in 16384.
    EXPECT_EQ(messageOf([] { FolderSelection("/a", "1:2:32768"); }),
              "The destination folder details are not ready. Refresh the destination folder "
              "before continuing.");
    // A made-up device and inode are accepted, so the record is checked for its form and not
    // against the disk.
    EXPECT_EQ(FolderSelection("/a", "1:2:16384").identity(), "1:2:16384");
}

} // namespace
} // namespace ferrowin
