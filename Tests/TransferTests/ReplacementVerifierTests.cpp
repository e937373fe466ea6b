// The old-data proof of a replaced destination: what it refuses to load, how long a loaded proof
// is trusted, and that a backup is proved and removed only while it is exactly the previous
// destination.

#include "TransferFixture.hpp"

#include "Codec/Uuid.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"
#include "ServiceErrorMessage.hpp"
#include "Transfer/OldDestinationProof.hpp"
#include "Transfer/ReplacementBackupVerifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace ferrowin {
namespace {

using ::testing::HasSubstr;
using namespace testing;

class BackupVerifier : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string root = folder / "checkpoints";
    std::string target = folder / "target";
    std::string container = target + "/.tarnquill-job-key.replaced.partial";
    ReplacementPublication::Plan plan;

    // The previous destination, its approved snapshot and its proof; the backup is made on demand.
    void SetUp() override {
        makeFolder(root);
        makeFolder(target + "/item/sub");
        writeFile(target + "/item/a.txt", "old a");
        writePattern(target + "/item/sub/b.bin", 65536 + 9, 7);
        ::symlink("a.txt", (target + "/item/link").c_str());
        plan.source = folder / "source/item";
        plan.staging = target + "/.tarnquill-job-key.tree.partial";
        plan.destination = target + "/item";
        plan.backupID = Uuid::random();
        plan.backup = container + "/item";
        plan.original = TransferSourceRemoval::capture(plan.destination, plan.backup, true);
        std::tie(plan.oldDataFile, plan.oldDataHash) =
            ReplacementBackupVerifier::capture(plan, root, {}, {});
    }

    // A new previous destination and proof, for the next case of a table.
    void fresh() {
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(root);
        SetUp();
    }

    // The backup in its container, and the record's snapshot of it once published.
    void backUp() {
        makeFolder(container);
        struct stat folder {};
        ASSERT_EQ(::lstat(container.c_str(), &folder), 0);
        plan.backupContainerIdentity = platform::identityString(folder);
        ASSERT_EQ(::rename(plan.destination.c_str(), plan.backup.c_str()), 0);
        plan.cleanup = TransferSourceRemoval::capture(plan.backup, plan.destination, true);
    }

    std::string verified(ReplacementBackupVerifier& verifier) {
        return messageOf([&] { verifier.verify(plan, nullptr, {}); });
    }
};

TEST_F(BackupVerifier, RefusesAProofThatIsNotTheApprovedOriginals) {
    const auto proof = [&] { return root + "/" + *plan.oldDataFile; };
    const std::string otherKey = Checkpoint::recordKey(folder / "elsewhere") + "-x.atomic-old.json";
    struct Case {
        const char* name;
        std::function<void(ReplacementPublication::Plan&)> change;
        const char* message;
    } cases[] = {
        {"another source's digest",
         [&](auto& p) {
             std::filesystem::copy_file(proof(), root + "/" + otherKey);
             p.oldDataFile = otherKey;
         },
         "The replacement has no original old-data proof. Existing backup and new data have been "
         "kept for review."},
        {"no proof suffix", [](auto& p) { p.oldDataFile = *p.oldDataFile + ".txt"; },
         "The replacement has no original old-data proof. Existing backup and new data have been "
         "kept for review."},
        {"no hash", [](auto& p) { p.oldDataHash.reset(); },
         "The replacement has no original old-data proof. Existing backup and new data have been "
         "kept for review."},
        {"bytes changed after the hash",
         [&](auto&) { writeFile(proof(), readFile(proof()) + " "); },
         "The replacement old-data proof changed"},
        {"approved snapshot with one entry less", [](auto& p) { p.original.entries.pop_back(); },
         "The replacement old-data proof does not match the approved original"},
        {"approved snapshot of another version",
         [](auto& p) { p.original.entries[1].signature += "0"; },
         "The replacement old-data proof does not match the approved original"},
    };
    for (const auto& item : cases) {
        fresh();
        ReplacementPublication::Plan changed = plan;
        item.change(changed);
        EXPECT_EQ(messageOf([&] { ReplacementBackupVerifier::load(changed, root); }), item.message)
            << item.name;
    }
}

TEST_F(BackupVerifier, TrustsALoadedProofOnlyWhileItsFileIsUntouched) {
    backUp();
    ReplacementBackupVerifier verifier(root);
    ASSERT_EQ(verified(verifier), "");
    EXPECT_EQ(verified(verifier), "");
    // Equal bytes written again are another file version: the loaded proof is not trusted.
    const std::string proof = root + "/" + *plan.oldDataFile;
    const std::string bytes = readFile(proof);
    ::unlink(proof.c_str());
    writeFile(proof, bytes);
    EXPECT_EQ(verified(verifier), "The old-data proof changed");
    ::unlink(proof.c_str());
    EXPECT_EQ(verified(verifier), "The old-data proof is unavailable");
    // A fresh verifier reads the rewritten file, whose hash still holds.
    writeFile(proof, bytes);
    ReplacementBackupVerifier fresh(root);
    EXPECT_EQ(verified(fresh), "");
}

TEST_F(BackupVerifier, ProvesTheWholeBackupMemberByMember) {
    struct Case {
        const char* name;
        std::function<void(const std::string& backup)> change;
        const char* message; // a part of it
    } cases[] = {
        {"an extra file", [](const auto& b) { writeFile(b + "/extra.txt", "x"); },
         "The replacement backup has missing or extra original members"},
        {"a missing file", [](const auto& b) { ::unlink((b + "/a.txt").c_str()); },
         "The replacement backup has missing or extra original members"},
        {"a renamed member",
         [](const auto& b) { ::rename((b + "/a.txt").c_str(), (b + "/z.txt").c_str()); },
         "The replacement backup has missing or extra original members"},
        {"other bytes of the same size",
         [](const auto& b) { writePattern(b + "/sub/b.bin", 65536 + 9, 8); }, "b.bin"},
        {"other permissions", [](const auto& b) { ::chmod((b + "/a.txt").c_str(), 0600); },
         "a.txt"},
        {"another link target",
         [](const auto& b) {
             ::unlink((b + "/link").c_str());
             ::symlink("sub", (b + "/link").c_str());
         },
         "link"},
        {"a new user attribute",
         [](const auto& b) { ::setxattr((b + "/a.txt").c_str(), "user.note", "x", 1, 0); },
         "a.txt"},
    };
    for (const auto& item : cases) {
        fresh();
        backUp();
        ReplacementBackupVerifier verifier(root);
        ASSERT_EQ(verified(verifier), "") << item.name;
        item.change(plan.backup);
        EXPECT_THAT(verified(verifier), HasSubstr(item.message)) << item.name;
    }
}

TEST_F(BackupVerifier, WhileRestoringAcceptsWhatHasBeenMovedBack) {
    backUp();
    ReplacementBackupVerifier verifier(root);
    ::unlink((plan.backup + "/a.txt").c_str());
    EXPECT_EQ(verified(verifier), "The replacement backup has missing or extra original members");
    plan.rollbackPhase = RollbackPhase::restoringOld;
    EXPECT_EQ(verified(verifier), "");
    // Once the backup is gone, the old data is proved where it was put back: all of it.
    ASSERT_EQ(::rename(plan.backup.c_str(), plan.destination.c_str()), 0);
    EXPECT_EQ(verified(verifier), "The replacement backup has missing or extra original members");
    writeFile(plan.destination + "/a.txt", "old a");
    EXPECT_EQ(verified(verifier), "");
}

TEST_F(BackupVerifier, RemovesOnlyAnUnchangedBackup) {
    backUp();
    int published = 0, removed = 0;
    const auto remove = [&](ReplacementBackupVerifier& verifier) {
        return messageOf([&] {
            verifier.remove(
                plan, {}, {}, [&] { ++published; }, [&] { ++removed; }, {});
        });
    };
    {
        // A changed member stops everything before the first removal.
        ReplacementBackupVerifier verifier(root);
        writeFile(plan.backup + "/a.txt", "new a");
        EXPECT_THAT(remove(verifier), HasSubstr("a.txt"));
        EXPECT_EQ(removed, 0);
        EXPECT_TRUE(present(plan.backup + "/sub/b.bin"));
        writeFile(plan.backup + "/a.txt", "old a");
    }
    fresh();
    backUp();
    ReplacementBackupVerifier verifier(root);
    // Halfway through an interrupted earlier removal, and then to the end.
    ::unlink((plan.backup + "/link").c_str());
    removed = published = 0;
    EXPECT_EQ(remove(verifier), "");
    EXPECT_FALSE(present(plan.backup));
    EXPECT_EQ(removed, 4);
    EXPECT_GE(published, removed);
    EXPECT_EQ(remove(verifier), "");
}

TEST_F(BackupVerifier, KeepsAFolderThatHoldsAForeignItem) {
    backUp();
    ReplacementBackupVerifier verifier(root);
    ASSERT_EQ(verified(verifier), "");
    // Dropped in once the cleanup's own look at the backup is behind it.
    bool dropped = false;
    const std::string message = messageOf([&] {
        verifier.remove(plan, {}, {},
                        [&] {
                            if (!dropped && present(plan.backup + "/sub/b.bin"))
                                return;
                            if (!dropped)
                                writeFile(plan.backup + "/sub/foreign.txt", "theirs");
                            dropped = true;
                        },
                        {}, {});
    });
    EXPECT_THAT(message, HasSubstr(plan.backup + "/sub"));
    EXPECT_TRUE(present(plan.backup + "/sub/foreign.txt"));
    EXPECT_TRUE(present(plan.backup + "/sub"));
}

// Hard-linked members move each other's status-change time as their names go, so they are
// removed one name at a time under "<proof>.backup-links.json": a removal stopped right after an
// unlink is settled from the journal by the next one, which then removes the rest.
TEST_F(BackupVerifier, RemovesHardLinkedMembersUnderTheirJournal) {
    ASSERT_EQ(::link((plan.destination + "/a.txt").c_str(),
                     (plan.destination + "/sub/a-again.txt").c_str()),
              0);
    // The approved snapshot and its proof, now with the second name.
    plan.original = TransferSourceRemoval::capture(plan.destination, plan.backup, true);
    std::tie(plan.oldDataFile, plan.oldDataHash) =
        ReplacementBackupVerifier::capture(plan, root, {}, {});
    backUp();
    std::vector<std::string> steps;
    const auto remove = [&](const std::string& stopAt) {
        ReplacementBackupVerifier verifier(root);
        return messageOf([&] {
            verifier.remove(
                plan, {}, {}, [] {}, {},
                [&](const std::string& step) {
                    steps.push_back(step);
                    if (step == stopAt)
                        throw ServiceError("Stopped at " + step);
                });
        });
    };
    EXPECT_EQ(remove("atomicHardLinkUnlinked"), "Stopped at atomicHardLinkUnlinked");
    EXPECT_TRUE(present(root + "/" + *plan.oldDataFile + ".backup-links.json"));
    EXPECT_TRUE(present(plan.backup + "/sub/b.bin"));
    const int linksLeft =
        present(plan.backup + "/a.txt") + present(plan.backup + "/sub/a-again.txt");
    EXPECT_EQ(linksLeft, 1);
    EXPECT_EQ(remove(""), "");
    EXPECT_FALSE(present(plan.backup));
    EXPECT_THAT(steps, ::testing::Contains(std::string("atomicHardLinkReceipt")));
}

// The old destination an atomic swap left at the staging name goes only as the tree its keyed
// proof recorded before the swap: a foreign or damaged proof, or an item changed since in more
// than the status-change time the swap moves, keeps it; an interrupted removal resumes from the
// plan it froze.
TEST(OldDestination, IsRemovedOnlyAsTheTreeItsProofRecorded) {
    TemporaryFolder folder;
    const std::string root = folder / "checkpoints", target = folder / "target";
    const std::string source = folder / "source/item", old = target + "/item";
    const std::string staging = target + "/.tarnquill-job-key.tree.partial";
    makeFolder(root);
    makeFolder(old + "/sub");
    writeFile(old + "/a.txt", "old a");
    writeFile(old + "/sub/b.txt", "old b");
    struct stat before {};
    ASSERT_EQ(::lstat(old.c_str(), &before), 0);
    const auto [name, hash] = AtomicReplacementCleanup::capture(old, root, source, {}, {});
    EXPECT_TRUE(name.starts_with(Checkpoint::recordKey(source) + "-"));
    EXPECT_TRUE(name.ends_with(".atomic-old.json"));
    // The swap: the old tree now lies at the staging name, the new item at its name.
    ASSERT_EQ(::rename(old.c_str(), staging.c_str()), 0);
    writeFile(old, "new");
    const PublicationParents parents(staging, old);
    AtomicReplacementCleanup::OldItem item{
        name, hash, root, source, old, staging, platform::itemSignature(before)};
    int removed = 0;
    const auto remove = [&](const AtomicReplacementCleanup::OldItem& which) {
        return messageOf([&] {
            AtomicReplacementCleanup::remove(which, parents, {}, {}, {}, [&] {
                if (++removed == 2)
                    throw ServiceError("Stopped");
            });
        });
    };
    struct Case {
        const char* name;
        std::function<void(AtomicReplacementCleanup::OldItem&)> change;
        const char* message;
    } cases[] = {
        {"another source's prefix",
         [](auto& o) { o.name = Checkpoint::recordKey("/elsewhere") + o.name.substr(64); },
         "The previous destination proof reference is invalid"},
        {"a name with a slash", [](auto& o) { o.name = "x/" + o.name; },
         "The previous destination proof reference is invalid"},
        {"another hash", [](auto& o) { o.hash = std::string(64, '0'); },
         "The previous destination proof changed"},
        {"another version before the swap", [](auto& o) { o.oldSignature += "1"; },
         "The previous destination version proof does not match"},
    };
    for (const auto& test : cases) {
        auto changed = item;
        test.change(changed);
        EXPECT_EQ(remove(changed), test.message) << test.name;
    }
    // A file dropped into the old folder since the swap moved its modification time: no plan is
    // frozen and nothing goes.
    writeFile(staging + "/late.txt", "theirs");
    EXPECT_EQ(remove(item), "The previous destination changed after the swap");
    EXPECT_EQ(readFile(staging + "/late.txt"), "theirs");
    EXPECT_FALSE(present(root + "/" + name + ".cleanup.json"));
    EXPECT_EQ(removed, 0);
}

TEST(OldDestination, ResumesAnInterruptedRemovalFromItsFrozenPlan) {
    TemporaryFolder folder;
    const std::string root = folder / "checkpoints", target = folder / "target";
    const std::string source = folder / "source/item", old = target + "/item";
    const std::string staging = target + "/.tarnquill-job-key.tree.partial";
    makeFolder(root);
    makeFolder(old + "/sub");
    writeFile(old + "/a.txt", "old a");
    writeFile(old + "/sub/b.txt", "old b");
    ASSERT_EQ(::link((old + "/a.txt").c_str(), (old + "/sub/a-again.txt").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(old.c_str(), &before), 0);
    const auto [name, hash] = AtomicReplacementCleanup::capture(old, root, source, {}, {});
    ASSERT_EQ(::rename(old.c_str(), staging.c_str()), 0);
    writeFile(old, "new");
    const PublicationParents parents(staging, old);
    const AtomicReplacementCleanup::OldItem item{
        name, hash, root, source, old, staging, platform::itemSignature(before)};
    int removed = 0;
    EXPECT_EQ(messageOf([&] {
                  AtomicReplacementCleanup::remove(item, parents, {}, {}, {}, [&] {
                      if (++removed == 2)
                          throw ServiceError("Stopped");
                  });
              }),
              "Stopped");
    EXPECT_TRUE(present(root + "/" + name + ".cleanup.json"));
    EXPECT_TRUE(present(staging));
    EXPECT_EQ(messageOf([&] {
                  AtomicReplacementCleanup::remove(item, parents, {}, {}, {}, [&] { ++removed; });
              }),
              "");
    EXPECT_FALSE(present(staging));
    EXPECT_EQ(removed, 5); // two files, one of them under two names, and the two folders
    EXPECT_EQ(readFile(old), "new");
}

} // namespace
} // namespace ferrowin
