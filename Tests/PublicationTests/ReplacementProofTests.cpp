// The two proofs a replacement removes by: a backup goes only while it equals the manifest of
// the previous destination, and an item-by-item publication takes back only what it created.

#include "Publication/ExclusivePublication.hpp"
#include "Publication/ReplacementBackupProof.hpp"
#include "Model/ServiceError.hpp"
#include "PublicationFixture.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using namespace testing;

TEST(ReplacementBackupProof, RemovesAnUnchangedTreeAndKeepsAChangedOne) {
    TemporaryFolder folder;
    const std::string tree = folder / "tree";
    makeFolder(tree + "/sub");
    writeFile(tree + "/sub/a", "a");
    writeFile(tree + "/b", "b");
    ::symlink("b", (tree + "/link").c_str());
    const auto [name, hash] = ReplacementBackupProof::capture(tree, folder.path(), "proof.json");
    const auto manifest = ReplacementBackupProof::load(folder.path(), name, hash);
    EXPECT_THROW(ReplacementBackupProof::load(folder.path(), name, std::string(64, '0')),
                 ServiceError);

    const std::string copy = folder / "copy";
    std::filesystem::copy(tree, copy, std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::copy_symlinks);
    writeFile(copy + "/sub/a", "A"); // same size, other bytes
    EXPECT_THROW(ReplacementBackupProof::removeVerified(copy, manifest), ServiceError);
    EXPECT_EQ(contents(copy + "/sub/a"), "A");
    writeFile(copy + "/sub/a", "a");
    writeFile(copy + "/sub/foreign", "x"); // something the proof never saw
    EXPECT_THROW(ReplacementBackupProof::removeVerified(copy, manifest), ServiceError);
    EXPECT_EQ(contents(copy + "/sub/foreign"), "x");

    int removed = 0;
    ReplacementBackupProof::removeVerified(tree, manifest, [&] { ++removed; });
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(removed, 5);
}

TEST(ExclusivePublication, ResumesFromItsJournalAndRollsBackOnlyItsOwnPrefix) {
    TemporaryFolder folder;
    const std::string staged = folder / "staged", published = folder / "published";
    makeFolder(staged + "/sub");
    writeFile(staged + "/sub/data", std::string(3 * 1048576 + 1, 'd'));
    ::symlink("sub/data", (staged + "/link").c_str());
    const std::string root = folder / "root";
    int blocks = 0;
    ExclusivePublication::Callbacks stopping;
    stopping.hook = [&](const std::string& phase) {
        if (phase == "data" && ++blocks == 2)
            throw ServiceError("stop");
    };
    EXPECT_THROW(ExclusivePublication(root, "source", staged, published, stopping)
                     .run([](const std::string&, const std::string&) {}),
                 ServiceError);
    EXPECT_EQ(std::filesystem::file_size(published + "/sub/data"), 2u * 1048576);

    // A partial file whose bytes are not the staged prefix is never taken back.
    {
        std::fstream partial(published + "/sub/data", std::ios::in | std::ios::out | std::ios::binary);
        partial.put('X');
    }
    EXPECT_THROW(ExclusivePublication(root, {}).rollback(), ServiceError);
    EXPECT_TRUE(exists(published + "/sub/data"));
    EXPECT_TRUE(exists(root));
    {
        std::fstream partial(published + "/sub/data", std::ios::in | std::ios::out | std::ios::binary);
        partial.put('d');
    }
    std::string committed;
    ExclusivePublication(root, {}).run(
        [&](const std::string& source, const std::string&) { committed = source; });
    EXPECT_EQ(committed, "source");
    EXPECT_EQ(contents(published + "/sub/data"), std::string(3 * 1048576 + 1, 'd'));
    EXPECT_EQ(std::filesystem::read_symlink(published + "/link"), "sub/data");
    EXPECT_FALSE(exists(staged));
    EXPECT_FALSE(exists(root));
}

TEST(ExclusivePublication, ARollbackRemovesWhatItCreatedAndNothingThatWasThere) {
    TemporaryFolder folder;
    const std::string staged = folder / "staged", published = folder / "published";
    makeFolder(staged);
    writeFile(staged + "/a", "a");
    writeFile(staged + "/b", "b");
    makeFolder(published);
    writeFile(published + "/b", "theirs"); // occupies a name the publication needs
    const std::string root = folder / "root";
    const auto none = [](const std::string&, const std::string&) {};
    EXPECT_THROW(ExclusivePublication(root, "source", staged, published, {}).run(none),
                 ServiceError); // the name is taken: nothing is created over it
    EXPECT_EQ(contents(published + "/b"), "theirs");
    ExclusivePublication(root, {}).rollback();
    EXPECT_EQ(contents(published + "/b"), "theirs");
    EXPECT_FALSE(exists(root));
}

} // namespace
} // namespace ferrowin
