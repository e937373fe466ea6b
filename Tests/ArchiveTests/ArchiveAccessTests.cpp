// Capabilities of real items made by the broker and opened again, with items changed between
// the broker's steps.

#include "Archive/ArchiveAccess.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace ferrowin {
namespace {

using Kind = ArchiveCapability::Kind;

// Turns a refusal into its text, and a step that throws nothing into the empty string, so one
// comparison checks both that the step was refused and which rule refused it.
std::string refusalOfStep(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class CapabilityBroker : public ::testing::Test {
protected:
    // Members are initialised in this order: root and file are built from the folder, and items
    // from root, so the folder has to stay first.
    testing::TemporaryFolder folder;
    std::string root = std::filesystem::canonical(folder.path()).string();
    std::string file = folder.write("items/report.txt", "report").string();
    std::string items = root + "/items";
};

TEST_F(CapabilityBroker, RefusesWhatIsNoArchiveLocationOrOfTheWrongType) {
    // A pipe is neither a file, a folder nor a link, so it stands for the types that are refused
    // with or without resolving.
    const std::string pipe = items + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(items.c_str(), (root + "/to-items").c_str()), 0);
    struct Case {
        std::string path;
        bool writable;
        bool resolve;
        std::string message;
    };
    // The explicit length 4 keeps the zero byte inside the second path; without it the string
    // would end at "/a". For a missing item the writable flag decides whether the message speaks
    // of a source or a location, and a missing parent has a message of its own.
    const Case cases[] = {
        {"items/report.txt", false, false, "Choose a valid archive location."},
        {std::string("/a\0b", 4), false, false, "Choose a valid archive location."},
        {file, true, false, "The archive location has an unexpected type: " + file},
        {root + "/to-items", false, true,
         "The archive location has an unexpected type: " + root + "/to-items"},
        {pipe, false, false, "This archive source type is unsupported: " + pipe},
        {pipe, false, true, "This archive source type is unsupported: " + pipe},
        {items + "/missing", false, false,
         "The archive source is unavailable: " + items + "/missing"},
        {items + "/missing", true, false,
         "The archive location is unavailable: " + items + "/missing"},
        {root + "/gone/x", false, false,
         "The archive source folder is unavailable: " + root + "/gone/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            refusalOfStep([&] { ArchiveCapabilityBroker::prepare(c.path, c.writable, c.resolve); }),
            c.message)
            << c.path;
}

TEST_F(CapabilityBroker, ALinkIsItsOwnItemUnlessItIsResolved) {
    const std::string link = items + "/latest";
    // The link's target is relative, so it leads to report.txt only when read from the link's own
    // folder.
    ASSERT_EQ(::symlink("report.txt", link.c_str()), 0);
    const auto own = ArchiveCapabilityBroker::prepare(link, false, false);
    EXPECT_EQ(own.kind, Kind::symbolicLink);
    EXPECT_EQ(own.path, link);
    EXPECT_FALSE(own.bookmark);
    struct stat status {};
    ::lstat(link.c_str(), &status);
    // An identity is the device and inode number in decimal, joined by a colon. The numbers come
    // from lstat, so they are those of the link and not of the report.
    EXPECT_EQ(own.identity, std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));

    const auto target = ArchiveCapabilityBroker::prepare(link, false, true);
    EXPECT_EQ(target.kind, Kind::file);
    EXPECT_EQ(target.path, file);
    EXPECT_TRUE(target.bookmark);
    EXPECT_TRUE(ArchiveAccess(target, false).valid());
}

TEST_F(CapabilityBroker, AnItemOrFolderChangedWhilePreparedIsRefusedByTheStepThatSeesIt) {
    // The callback runs between the broker's steps. Here it rewrites the same file in place, from
    // 6 bytes to 13, so the path still leads to the same inode and only its version differs.
    EXPECT_EQ(refusalOfStep([&] {
                  ArchiveCapabilityBroker::prepare(file, false, false,
                                                   [&] { std::ofstream(file) << "longer report"; });
              }),
              "The archive input changed while preparing it: " + file);
    EXPECT_EQ(refusalOfStep([&] {
                  // Here the whole folder is moved away and built again, so the unchanged path
                  // leads to a new file in a new folder.
                  ArchiveCapabilityBroker::prepare(file, false, false, [&] {
                      std::filesystem::rename(items, root + "/moved");
                      std::filesystem::create_directories(items);
                      std::ofstream(file) << "report";
                  });
              }),
              "The archive input changed while preparing it: " + file);
}

TEST_F(CapabilityBroker, AccessRechecksAnInputsVersionButNotTheOutputFolders) {
    const auto output = ArchiveCapabilityBroker::prepare(items, true, false);
    const auto input = ArchiveCapabilityBroker::prepare(file, false, false);
    const ArchiveAccess outputAccess(output, true);
    const ArchiveAccess inputAccess(input, false);
    // A new entry changes the modification time of the folder but not the report beside it, so
    // both accesses stay valid.
    std::ofstream(items + "/added.txt") << "new";
    EXPECT_TRUE(outputAccess.valid());
    EXPECT_TRUE(inputAccess.valid());
    std::ofstream(file, std::ios::app) << " grown";
    EXPECT_FALSE(inputAccess.valid());
    // The capability still describes the report before it grew, so opening it again is refused as
    // well, not just the access already held.
    EXPECT_EQ(refusalOfStep([&] { ArchiveAccess(input, false); }),
              "The archive input changed before use: " + file);
    // Only the path is changed: the identity and bookmark still belong to items, so they no longer
    // match the folder named.
    auto forged = output;
    forged.path = root;
    EXPECT_EQ(refusalOfStep([&] { ArchiveAccess(forged, true); }),
              "The archive capability changed or is stale.");
}

} // namespace
} // namespace ferrowin
