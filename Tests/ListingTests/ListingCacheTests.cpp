/*
 * Checks how the listing cache guards its folders on disk: the protected parent, the key, the
 * receipts that record each file's identity, the leases and the scavenging. Most tests build a
 * real folder below the private cache home, tamper with one thing, and compare the exact error
 * text or what is left on disk. The cache home, its key and the maintenance object are shared
 * within a process, so a folder that one test leaves behind is seen by later scavenging passes and
 * would change their counts.
 */
#include "CacheHome.hpp"

#include "Listing/ListingCacheAuthority.hpp"
#include "Listing/ListingCacheLocation.hpp"
#include "Listing/ListingCacheMaintenance.hpp"
#include "Listing/ListingDatabase.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Model/ServiceError.hpp"
#include "ServiceErrorMessage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using testing::authorityRoot;
using testing::cacheHome;
using testing::cacheParent;

// Directory iteration has no fixed order, so the names go into a set that tests can compare whole.
// Dot files such as ".lease" are included.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Uses lstat, so a link reports itself and not its target. A failed call is recorded as a test
// failure and yields 0, since the struct starts zeroed.
mode_t modeOf(const fs::path& path) {
    struct stat s {};
    EXPECT_EQ(lstat(path.c_str(), &s), 0) << path;
    return s.st_mode & 0777;
}

// Puts a different inode under the same name. Writing into the existing file would keep its inode,
// and the tests need a file whose identity no longer matches its receipt.
void replaceFile(const fs::path& path, const std::string& contents) {
    const auto spare = path.string() + ".spare";
    { std::ofstream(spare) << contents; }
    // Owner-only whatever the umask gave, so that open permissions cannot be what gets the
    // replacement refused.
    fs::permissions(spare, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(spare, path);
}

class ListingCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cacheHome(); }
};

TEST_F(ListingCacheTest, TheProtectedParentIsAPrivateFolderTaggedForBackupTools) {
    const auto parent = ListingCacheLocation::parent();
    EXPECT_EQ(parent, cacheParent());
    EXPECT_EQ(modeOf(parent), 0700u);
    std::ifstream tag(cacheHome() + "/Tarnquill/CACHEDIR.TAG");
    std::string signature;
    std::getline(tag, signature);
    // Backup tools recognise a cache folder by this exact first line. The tag stands one level
    // above the parent, so it covers the parent too.
    EXPECT_EQ(signature, "Signature: 8a477f597d28d172789f06886806bc55");

    // A link to the parent names the same folder; any other folder is refused.
    const auto link = cacheHome() + "/link";
    fs::create_directory_symlink(parent, link);
    EXPECT_EQ(ListingCacheLocation::parent(link), parent);
    EXPECT_EQ(outcomeOf([&] { ListingCacheLocation::parent(cacheHome()); }),
              ListingCacheLocation::unavailableMessage);
}

TEST_F(ListingCacheTest, APlantedCacheFolderIsRefusedAndLeftAsItIs) {
    const auto container = cacheHome() + "/planted";
    fs::create_directories(container + "/FerrowinBrowsingCache-v1");
    // Set explicitly because the mode from create_directories depends on the umask.
    chmod((container + "/FerrowinBrowsingCache-v1").c_str(), 0755);
    EXPECT_EQ(outcomeOf([&] { ListingCacheLocation::prepareDirectory(container); }),
              ListingCacheLocation::unavailableMessage);
    // Refusing must not repair: the mode stays 0755 and is not tightened to 0700.
    EXPECT_EQ(modeOf(container + "/FerrowinBrowsingCache-v1"), 0755u);

    const auto linked = cacheHome() + "/linked";
    fs::create_directories(linked);
    // Here the link stands at the cache folder's own name, which is refused, whereas parent()
    // accepts a link that leads to the real parent.
    fs::create_directory_symlink(container, linked + "/FerrowinBrowsingCache-v1");
    EXPECT_EQ(outcomeOf([&] { ListingCacheLocation::prepareDirectory(linked); }),
              ListingCacheLocation::unavailableMessage);
}

TEST_F(ListingCacheTest, TheAuthorityKeepsOneKeyAndRefusesAKeyThatChanged) {
    const auto parent = cacheHome() + "/authority";
    fs::create_directories(parent);
    // Without permission to create, a missing authority is an empty result, not an error, and
    // nothing is written.
    EXPECT_FALSE(ListingCacheAuthority::open(parent, false).has_value());
    EXPECT_FALSE(fs::exists(parent + "/Tarnquill-ListingCache-v1"));

    const auto first = ListingCacheAuthority::open(parent, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key.size(), 32u);
    const auto key = parent + "/Tarnquill-ListingCache-v1/.key";
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(parent + "/Tarnquill-ListingCache-v1"), 0700u);
    EXPECT_EQ(ListingCacheAuthority::open(parent, false)->key, first->key);

    // A hard link leaves the key's inode, mode and bytes alone and only raises its link count to
    // 2. It is removed again so that the next refusal can come only from the empty file.
    fs::create_hard_link(key, parent + "/second-link");
    EXPECT_EQ(outcomeOf([&] { ListingCacheAuthority::open(parent, false); }),
              "Private cache key is unavailable or changed.");
    fs::remove(parent + "/second-link");

    // An empty key left by an interrupted first launch is filled only when creating.
    fs::resize_file(key, 0);
    EXPECT_EQ(outcomeOf([&] { ListingCacheAuthority::open(parent, false); }),
              "Private cache key is unavailable or changed.");
    const auto renewed = ListingCacheAuthority::open(parent, true);
    EXPECT_EQ(renewed->key.size(), 32u);
    // The refill makes a new key, so receipts encoded under the first one would no longer verify.
    EXPECT_NE(renewed->key, first->key);
}

TEST_F(ListingCacheTest, ReceiptsVerifyOnlyUnderTheirKeyAndNameOnlyKnownFiles) {
    const auto authority = *ListingCacheAuthority::open(ListingCacheLocation::parent(), true);
    ListingCacheReceipt receipt;
    // Each identity is a device number and an inode number.
    receipt.directory = {1, 2};
    receipt.files = {{".lease", {1, 3}}, {"rows.sqlite", {1, 4}}};
    const auto stored = authority.encoded(receipt);
    EXPECT_EQ(authority.receipt(stored), receipt);

    auto wrongKey = authority;
    // One flipped bit, in a copy, so that the original still verifies the later cases.
    wrongKey.key[0] ^= 1;
    EXPECT_EQ(outcomeOf([&] { wrongKey.receipt(stored); }), "Unrecognized private cache receipt.");

    auto envelope = json::decode<ListingCacheEnvelope>(stored);
    // The altered body is encoded again as a well-formed envelope, so the refusal comes from
    // authentication and not from parsing.
    envelope.body.bytes[envelope.body.bytes.size() / 2] ^= 1;
    EXPECT_EQ(outcomeOf([&] { authority.receipt(json::encode(envelope)); }),
              "Unrecognized private cache receipt.");

    // This receipt is encoded under the right key and authenticates; only the unknown file name is
    // wrong, hence the different message.
    receipt.files["notes.txt"] = {1, 5};
    EXPECT_EQ(outcomeOf([&] { authority.receipt(authority.encoded(receipt)); }),
              "Invalid private cache receipt.");
}

TEST_F(ListingCacheTest, ALeaseHoldsAFreshSealedFolderUntilItsLastOwnerLetsGo) {
    auto lease = ListingDiskLease::make(std::nullopt);
    const fs::path folder = lease->directory();
    EXPECT_EQ(folder.parent_path(), authorityRoot());
    EXPECT_EQ(lease->name().size(), 54u);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{".lease", ".owner", "rows.sqlite"}));
    // No database has been opened yet, so there is no log to measure.
    EXPECT_EQ(lease->journalBytes(), 0);

    // While the lease lives, scavenging sees the folder as live and leaves it.
    const auto pass = ListingCacheMaintenance::shared().scavenge();
    EXPECT_EQ(pass.live, 1);
    EXPECT_EQ(pass.removed, 0);
    EXPECT_TRUE(fs::exists(folder));

    // The database's own files join the receipt at the next seal.
    {
        ListingDatabase database(lease->directory() + "/rows.sqlite", false);
        lease->sealFiles(false, false);
        lease->sealFiles(false, false);
        EXPECT_GT(lease->journalBytes(), 0);
    }
    // The release returns at once; the maintenance removes the folder on its own thread.
    lease.reset();
    // Waits for the maintenance thread; without it the next check would race with the removal.
    ListingCacheMaintenance::shared().settle();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ListingCacheTest, ASealRefusesPlantedAndSwappedFiles) {
    auto lease = ListingDiskLease::make(std::nullopt);
    const fs::path folder = lease->directory();
    { std::ofstream(folder / "notes.txt") << "planted"; }
    EXPECT_EQ(outcomeOf([&] { lease->sealFiles(false, true); }),
              "Unrecognized private cache contents.");
    fs::remove(folder / "notes.txt");

    // The name is a known one this time, but the inode differs from the recorded one, so the error
    // is about a changed file.
    replaceFile(folder / "rows.sqlite", "");
    EXPECT_EQ(outcomeOf([&] { lease->sealFiles(false, true); }), "Private cache file changed.");

    // The folder is no longer what its receipt proves: its release keeps it.
    lease.reset();
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(ListingCacheMaintenance::shared().scavenge().removed, 0);
    EXPECT_TRUE(fs::exists(folder / "rows.sqlite"));
}

// A folder whose owner was killed: valid receipt, database files, an unlocked ".lease".
std::string folderOfKilledOwner() {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto lease = ListingDiskLease::make(std::nullopt);
        ListingDatabase database(lease->directory() + "/rows.sqlite", false);
        lease->sealFiles(false, false);
        const auto& name = lease->directory();
        (void)!write(pipeEnds[1], name.data(), name.size());
        // _exit runs no destructors: the lease is not released and the database not closed, so the
        // files stay while the kernel drops the lock.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end of file, and
    // so an empty path, instead of a read that blocks forever.
    close(pipeEnds[1]);
    std::string directory(4096, '\0');
    const auto n = read(pipeEnds[0], directory.data(), directory.size());
    close(pipeEnds[0]);
    int status = 0;
    // The child must be gone before the caller scavenges, or its folder could still count as live.
    waitpid(child, &status, 0);
    directory.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return directory;
}

TEST_F(ListingCacheTest, ScavengingRemovesOnlyWhatItProvesAndKeepsTheRest) {
    const auto intact = folderOfKilledOwner();
    const auto extra = folderOfKilledOwner();
    const auto swapped = folderOfKilledOwner();
    const auto leftover = folderOfKilledOwner();
    const auto foreign = folderOfKilledOwner();
    ASSERT_FALSE(intact.empty());
    // The write-ahead log is still there, which shows that the database was not closed in order.
    EXPECT_TRUE(fs::exists(intact + "/rows.sqlite-wal"));
    {
        std::ofstream(extra + "/notes.txt") << "x";
        std::ofstream(leftover + "/.owner.next") << "x";
    }
    replaceFile(swapped + "/rows.sqlite", "");
    // A receipt authenticated under another key.
    ListingCacheAuthority other = *ListingCacheAuthority::open(cacheParent(), false);
    // The length is right, so only the key's value differs.
    other.key.assign(32, 7);
    struct stat s {};
    stat(foreign.c_str(), &s);
    ListingCacheReceipt receipt;
    receipt.directory = {static_cast<std::uint64_t>(s.st_dev), s.st_ino};
    for (const auto& name : namesIn(foreign)) {
        // ".owner" holds the receipt itself and is replaced below, so it cannot list its own
        // identity. The other entries are true, which leaves the key as the only fault.
        if (name == ".owner")
            continue;
        stat((foreign + "/" + name).c_str(), &s);
        receipt.files[name] = {static_cast<std::uint64_t>(s.st_dev), s.st_ino};
    }
    replaceFile(foreign + "/.owner", other.encoded(receipt));
    // A plain file with a listing name is kept; other names are not counted.
    {
        std::ofstream(authorityRoot() + "/Tarnquill-Listing-plain") << "x";
        std::ofstream(authorityRoot() + "/unrelated") << "x";
    }

    const auto pass = ListingCacheMaintenance::shared().scavenge();
    // Removed 1 (intact), live 0, kept 5: extra, swapped, leftover, foreign and the plain file.
    // "unrelated" is in none of the counts.
    EXPECT_EQ(pass, (ListingCacheMaintenance::Result{1, 0, 5}));
    EXPECT_FALSE(fs::exists(intact));
    for (const auto& kept : {extra, swapped, leftover, foreign})
        EXPECT_TRUE(fs::exists(kept + "/rows.sqlite")) << kept;

    // An override other than the protected parent scavenges nothing.
    EXPECT_EQ(ListingCacheMaintenance::shared().scavenge(cacheHome()),
              ListingCacheMaintenance::Result{});
}

TEST_F(ListingCacheTest, RotationCopiesTheRowsIntoAFreshLeaseOnceTheLogIsLarge) {
    auto lease = ListingDiskLease::make(std::nullopt);
    ListingDatabase database(lease->directory() + "/rows.sqlite", false);
    // The database shares ownership of the lease, so the folder outlives the rows' use.
    database.setRetainedLease(lease);
    lease->sealFiles(false, false);
    std::vector<FileItem> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(FileItem::make("/d/f" + std::to_string(i), false, false, false, i, 0, 0, 0,
                                      0, 0, 0644, "File"));
    database.store(rows, {});
    // The log of 100 small rows is far below 128 MiB, so nothing rotates; with a limit of 1 byte
    // the same log is large enough.
    EXPECT_FALSE(lease->rotated(database, 134'217'728).has_value());
    auto rotation = lease->rotated(database, 1);
    ASSERT_TRUE(rotation);
    EXPECT_NE(rotation->first->directory(), lease->directory());
    EXPECT_EQ(rotation->second->count(true), 100);
    EXPECT_EQ(namesIn(rotation->first->directory()).count(".owner"), 1u);
    // The copy is sealed: a later seal finds every file as recorded.
    EXPECT_NO_THROW(rotation->first->sealFiles(false, false));
}

} // namespace
} // namespace ferrowin
