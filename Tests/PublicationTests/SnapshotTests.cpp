// Identities, signatures and snapshots of files, folders and links, and the capped reader of
// recovery records.

#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/VolumeKind.hpp"
#include "ServiceErrorMessage.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace ferrowin {
namespace {

// The real answer, as the transfer's file system gives it.
int volumeIsLocal(int fd, bool& local) {
    // Has the signature the removal and verification calls take as an argument. The qualified name
    // is needed, as an unqualified call would find this function and recurse.
    return platform::volumeIsLocal(fd, local);
}

using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// Uses lstat, so a link is described itself and not what it points to. A failure is recorded with
// the path, and the test goes on.
struct stat lstatOf(const std::string& path) {
    struct stat s {};
    EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
    return s;
}

// A tree of `folders` folders "f<n>" of ten files "n<m>" each, every file holding its own
// relative path; gives those paths.
std::vector<std::string> layTree(const std::string& root, int folders) {
    // The root need not exist, as makeFolder creates the parents too. With 4 folders this gives 40
    // paths, and the tree on disk then has 45 items: 40 files, 4 folders and the root.
    std::vector<std::string> files;
    for (int at = 0; at < folders; ++at) {
        makeFolder(root + "/f" + std::to_string(at));
        for (int item = 0; item < 10; ++item) {
            // Single digits keep the list in plain string order, which tests rely on when they
            // compare a path with the first one kept.
            files.push_back("f" + std::to_string(at) + "/n" + std::to_string(item));
            writeFile(root + "/" + files.back(), files.back());
        }
    }
    return files;
}

TEST(ItemStrings, FullDeviceNumbersAndUnpaddedFields) {
    struct stat s {};
    // In the Linux encoding the high bits of a large major number go above bit 31, so a string
    // built from a 32-bit device would lose them.
    s.st_dev = makedev(0x12345, 7); // beyond 32 bits
    s.st_ino = 42;
    s.st_mode = S_IFREG | 0644;
    s.st_size = 10;
    s.st_mtim = {100, 5};
    s.st_ctim = {200, 6};
    const std::string device = std::to_string(std::uint64_t(s.st_dev));
    // Guards the premise: should the device fit in 32 bits, the expectations below would no longer
    // test the wide case.
    EXPECT_GT(std::uint64_t(s.st_dev), 0xffffffffull);
    EXPECT_EQ(platform::identityString(s), device + ":42");
    // The third part is the file type alone: S_IFREG is 32768, and the permission bits 0644 are
    // left out.
    EXPECT_EQ(platform::entryIdentityString(s), device + ":42:32768");
    // Device, inode, size and modification time. Mode and change time are absent, so a chmod does
    // not alter this string.
    EXPECT_EQ(platform::itemSignature(s), device + ":42:10:100:5");
    // Has the full mode, 32768 + 420 = 33188 for a regular file with 0644, and the change time as
    // well. Nanoseconds are written as 5 and not padded to nine digits, so the seconds and
    // nanoseconds need their own colon.
    EXPECT_EQ(platform::versionSignature(s), device + ":42:33188:10:100:5:200:6");
}

TEST(ItemStrings, WidestAndNegativeFieldsAreWrittenWhole) {
    struct stat widest {};
    widest.st_dev = makedev(0x12345, 0x678901);
    // The largest unsigned 64-bit value; written through a signed type it would come out as -1.
    widest.st_ino = 18446744073709551615ull;
    // All twelve permission bits set: 32768 + 4095 = 36863.
    widest.st_mode = S_IFREG | 07777;
    widest.st_size = 9223372036854775807ll;
    // The smallest signed 64-bit value is written as a subtraction, because C++ has no negative
    // literals and 9223372036854775808 does not fit the signed type.
    widest.st_mtim = {-9223372036854775807ll - 1, 999999999};
    widest.st_ctim = {-1, 0};
    EXPECT_EQ(platform::versionSignature(widest),
              std::to_string(std::uint64_t(widest.st_dev)) +
                  ":18446744073709551615:36863:9223372036854775807:-9223372036854775808:"
                  "999999999:-1:0");
    // Zero fields are still written, so the number of parts stays at eight and a position in the
    // string keeps its meaning.
    const struct stat zero {};
    EXPECT_EQ(platform::versionSignature(zero), "0:0:0:0:0:0:0:0");
    EXPECT_EQ(platform::identityString(zero), "0:0");
}

TEST(ItemStrings, FilesFoldersAndLinksOnDisk) {
    TemporaryFolder folder;
    writeFile(folder / "file", "abc");
    makeFolder(folder / "dir");
    ASSERT_EQ(::symlink("dir", (folder / "link").c_str()), 0);
    ::chmod((folder / "dir").c_str(), 0755);
    const auto file = lstatOf(folder / "file");
    const auto dir = lstatOf(folder / "dir");
    const auto link = lstatOf(folder / "link");
    // The endings are the type bits in decimal: 0100000 is 32768 for a file, 0040000 is 16384 for
    // a folder and 0120000 is 40960 for a link.
    EXPECT_TRUE(platform::entryIdentityString(file).ends_with(":32768"));
    EXPECT_TRUE(platform::entryIdentityString(dir).ends_with(":16384"));
    EXPECT_TRUE(platform::entryIdentityString(link).ends_with(":40960"));
    EXPECT_NE(platform::identityString(link), platform::identityString(dir)); // the link itself
    // The mode set above, read back in decimal: 16384 for a folder plus 493 for 0755 is 16877.
    EXPECT_NE(platform::versionSignature(dir).find(":16877:"), std::string::npos);

    // Both strings are taken before the chmod below, from the earlier lstat; the file has to be
    // read again afterwards to see the change.
    const std::string before = platform::versionSignature(file);
    const std::string data = platform::itemSignature(file);
    ::chmod((folder / "file").c_str(), 0600);
    const auto changed = lstatOf(folder / "file");
    EXPECT_NE(platform::versionSignature(changed), before); // mode and ctime moved
    EXPECT_EQ(platform::itemSignature(changed), data);      // the data did not
    EXPECT_EQ(platform::identityString(changed), platform::identityString(file));
}

TEST(ItemStrings, RecordKeyIsTheSha256OfTheText) {
    EXPECT_EQ(Checkpoint::recordKey(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A title has only its first letter in upper case, so the inner capital of batchRename is
    // lost, and the title for remove is "Delete", not the enumerator's name.
    EXPECT_EQ(Checkpoint::kindTitle(OperationKind::batchRename), "Batchrename");
    EXPECT_EQ(Checkpoint::kindTitle(OperationKind::remove), "Delete");
}

TEST(Snapshot, CapturesATreeRootFirstInTheCallersSpelling) {
    TemporaryFolder folder;
    // Together with the lines below this makes five items: the tree, a, sub, sub/b and link.
    makeFolder(folder / "real/tree/sub");
    writeFile(folder / "real/tree/a", "12345");
    writeFile(folder / "real/tree/sub/b", "");
    ASSERT_EQ(::symlink("sub", (folder / "real/tree/link").c_str()), 0);
    // The source is named through this link, so its spelling differs from the resolved path.
    // Entries must keep the caller's spelling, or later comparisons with the source path would
    // fail.
    ASSERT_EQ(::symlink("real", (folder / "spelled").c_str()), 0);
    const std::string source = folder / "spelled/tree";

    const auto record = TransferSourceRemoval::capture(source, source, true);
    ASSERT_EQ(record.entries.size(), 5u);
    EXPECT_EQ(record.entries.front().path, source);
    EXPECT_TRUE(record.entries.front().directory);
    // The five bytes of "a"; "b" is empty, and the link's own length is not counted.
    EXPECT_EQ(record.copiedBytes, 5);
    // Looked up by path because only the root's place, at the front, is checked; the order of the
    // others is left open here.
    std::map<std::string, TransferSourceRemoval::Entry> byPath;
    for (const auto& entry : record.entries) {
        EXPECT_TRUE(entry.path.starts_with(source));
        byPath[entry.path] = entry;
    }
    // Depth counts the steps below the root, which is 0: sub is 1 and sub/b is 2.
    EXPECT_EQ(byPath.at(source + "/sub/b").depth, 2);
    // The link points to a folder but is recorded as a link, so its target is not walked a second
    // time under the link's name.
    EXPECT_FALSE(byPath.at(source + "/link").directory);
    // Read through the real path and still equal, since both spellings lead to the same inode.
    EXPECT_EQ(byPath.at(source + "/sub/b").parentIdentity,
              platform::identityString(lstatOf(folder / "real/tree/sub")));
    EXPECT_NO_THROW(record.validateRecord(source, source));

    // The record has to survive encoding and decoding unchanged, as a recovery works from the
    // decoded copy.
    const auto decoded = json::decode<TransferSourceRemoval>(json::encode(record));
    EXPECT_EQ(decoded, record);
    const auto single = TransferSourceRemoval::capture(source, source, false);
    EXPECT_EQ(single.entries.size(), 1u);
    // Without the walk the byte count is absent, not 0, so "not counted" cannot be mistaken for an
    // empty tree.
    EXPECT_FALSE(single.copiedBytes);
}

// A folder that may not be read has not changed: the refusal says what it is, by path. Run as an
// unprivileged account, for which the folder's mode binds.
TEST(Snapshot, AnUnreadableFolderIsRefusedAsUnreadableNotAsChanged) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the tree to another account needs root";
    TemporaryFolder folder;
    makeFolder(folder / "tree/closed");
    writeFile(folder / "tree/closed/a", "a");
    // The list starts with the temporary folder itself, so that the unprivileged child owns the
    // whole way down to the file.
    for (const char* path : {"", "/tree", "/tree/closed", "/tree/closed/a"})
        ASSERT_EQ(::chown((folder.path().string() + path).c_str(), 65534, 65534), 0);
    // Mode 0300 lets the owner enter and write but not list. The folder can therefore still be
    // examined by path, and only reading its entries fails with "Permission denied".
    ASSERT_EQ(::chmod((folder / "tree/closed").c_str(), 0300), 0);
    // An anonymous file in memory whose descriptor the child inherits; it carries the refusal text
    // back, as the child's variables are its own copies.
    const int messages = ::memfd_create("capture-error", MFD_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        // The order is binding: groups and group id are dropped while the process is still root,
        // because after setuid it may no longer change them. The child leaves by _exit, so it runs
        // none of the parent's test teardown or destructors.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const std::string text =
            messageOf([&] { TransferSourceRemoval::capture(folder / "tree", folder / "x", true); });
        ::_exit(::write(messages, text.data(), text.size()) < 0 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 2 means the account could not be changed and 3 that the text could not be written;
    // both stop the test before an empty text is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text(4096, '\0');
    // Reads from offset 0 explicitly, because parent and child share one file offset and the
    // child's write moved it to the end. A failed read gives -1, which becomes length 0.
    text.resize(std::size_t(std::max<ssize_t>(::pread(messages, text.data(), text.size(), 0), 0)));
    ::close(messages);
    EXPECT_EQ(text, "A folder of the move source cannot be read while preparing its cleanup: "
                    "Permission denied. Originals have been kept.\nFolder: " +
                        (folder / "tree/closed"));
}

TEST(Snapshot, LinkSourceIsOneEntryAndAbsentSourceIsRefused) {
    TemporaryFolder folder;
    makeFolder(folder / "dir");
    ASSERT_EQ(::symlink("dir", (folder / "link").c_str()), 0);
    // Asks for a whole tree, yet the result is one entry: a link to a folder is an item of its own
    // and is not entered.
    const auto record = TransferSourceRemoval::capture(folder / "link", folder / "x", true);
    ASSERT_EQ(record.entries.size(), 1u);
    EXPECT_FALSE(record.entries[0].directory);
    EXPECT_EQ(messageOf([&] { TransferSourceRemoval::capture(folder / "none", "", true); }),
              "The move source is unavailable.");
}

TEST(Snapshot, AMountBelowTheSourceIsRefusedTmpfsAndBind) {
    if (!testing::canMount())
        GTEST_SKIP() << "mounting a tmpfs and a bind mount needs root";
    TemporaryFolder folder;
    makeFolder(folder / "tree");
    makeFolder(folder / "other");
    const std::string refused = "Mounted folders cannot be removed as part of a move.";
    {
        // The scope unmounts the tmpfs at its end, so the bind mount below is tested alone.
        testing::TmpfsMount tmpfs(folder / "tree");
        ASSERT_TRUE(tmpfs.mounted());
        EXPECT_EQ(messageOf([&] { TransferSourceRemoval::capture(folder / "tree", "", true); }),
                  refused);
        // The rule concerns mounts found below the source; the same mount is accepted when it is
        // the source itself.
        EXPECT_NO_THROW(TransferSourceRemoval::capture(tmpfs.path(), "", true)); // the root may be
    }
    // Both folders lie in one file system, so the bind mount shows the same device number as its
    // surroundings. Comparing devices finds the tmpfs but not this one.
    testing::BindMount bind(folder / "other", folder / "tree");
    ASSERT_TRUE(bind.mounted());
    EXPECT_EQ(messageOf([&] { TransferSourceRemoval::capture(folder / "tree", "", true); }),
              refused);
}

TEST(Snapshot, StructuralCheckRefusesMalformedRecords) {
    // Builds a new valid record on every call, so one broken copy does not affect the next case.
    const auto base = [] {
        TransferSourceRemoval record;
        record.source = "/s";
        record.destination = "/d";
        // The child's parent identity, 1:1, is the root's identity, and its depth of 1 fits the
        // one piece "a" below "/s".
        record.entries = {{"/s", "1:1", "1:0", "x", true, 0},
                          {"/s/a", "1:2", "1:1", "x", false, 1}};
        return record;
    };
    EXPECT_NO_THROW(base().validateRecord("/s", "/d"));
    auto doubled = base();
    doubled.entries[1].path = "/s//a"; // an empty piece does not count
    EXPECT_NO_THROW(doubled.validateRecord("/s", "/d"));

    // In turn: no root entry, the root's path twice, a path that shares only the text "/s", a step
    // upwards, a depth of 2 for a path one step down, and a destination other than the one
    // expected.
    const std::vector<std::function<void(TransferSourceRemoval&)>> breaks{
        [](auto& r) { r.entries.erase(r.entries.begin()); },
        [](auto& r) { r.entries[1].path = "/s"; },
        [](auto& r) { r.entries[1].path = "/sa"; },
        [](auto& r) { r.entries[1].path = "/s/../a"; },
        [](auto& r) { r.entries[1].depth = 2; },
        [](auto& r) { r.destination = "/other"; },
    };
    for (std::size_t index = 0; index < breaks.size(); ++index) {
        auto record = base();
        breaks[index](record);
        EXPECT_EQ(messageOf([&] { record.validateRecord("/s", "/d"); }),
                  "The move cleanup recovery record is invalid. Originals have been kept.")
            << index;
    }
    // The entry has the five other fields but no depth, so decoding fails before any structural
    // check; a missing depth is not taken as 0.
    EXPECT_THROW(json::decode<TransferSourceRemoval>(
                     R"({"source":"/s","destination":"/d","entries":[{"path":"/s","identity":"1",)"
                     R"("parentIdentity":"1","signature":"x","directory":true}]})"),
                 std::exception);
}

// A removal that unlinks each file on its thread as soon as it is proved: a proof that no longer
// stands at the unlink hands the item back to be proved again on the caller's thread, the first
// refusal keeps that item, its folders and everything after it, and every folder is empty of
// its recorded items when it goes.
TEST(Snapshot, ARemovalAsProvedUnlinksInOrderAndHandsBackWhatItCannotUnlink) {
    struct Case {
        const char* name;
        const char* stale;   // its proof no longer stands at the unlink
        bool refusedAgain;   // and the second proof refuses it
        const char* refused; // its first proof refuses it
        bool removesAll;
    };
    const std::vector<Case> cases{
        {"a stale proof proved again", "f1/n5", false, "", true},
        {"a stale proof refused again", "f1/n5", true, "", false},
        {"a refused first proof", "", false, "f1/n5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string root = folder / "tree";
        const auto files = layTree(root, 4);
        const auto record = TransferSourceRemoval::capture(root, folder / "copy", true);
        // Counts the proofs asked for by relative path, with "." for the root, to tell an item
        // proved once from one handed back.
        std::map<std::string, int> proofs;
        int removals = 0;
        const auto relative = [&](const std::string& path) { return path.substr(root.size() + 1); };
        const auto prove = [&](const TransferSourceRemoval::Entry& entry) {
            const std::string name = entry.path == root ? "." : relative(entry.path);
            // The increment comes first, so it counts calls that are refused too; a value of 2
            // means the item was handed back after its first proof.
            if (++proofs[name] == 2 && c.refusedAgain)
                throw ServiceError("refused again");
            if (name == c.refused)
                throw ServiceError("refused");
            // The returned callable runs at the unlink. For the stale item it throws, and a folder
            // gets an empty one. The flag is copied into the closure because name is gone by then.
            return entry.directory ? TransferSourceRemoval::StillProved()
                                   : [stale = name == c.stale] {
                                         if (stale)
                                             throw ServiceError("stale");
                                     };
        };
        const auto synchronize = [&](const std::string& path) {
            // Paths outside the tree are passed over, since the folder around it may rightly hold
            // other things.
            if (path.starts_with(root)) {
                EXPECT_TRUE(std::filesystem::is_empty(path)) << path;
            }
        };
        const std::string message = messageOf(
            [&] { record.removeAsProved(synchronize, prove, volumeIsLocal, [&] { ++removals; }); });
        if (c.removesAll) {
            EXPECT_EQ(message, "");
            EXPECT_FALSE(std::filesystem::exists(root));
            // 40 files, 4 folders and the root make 45 removals, so the callback is told of
            // folders too; the stale item counts once although it was proved twice.
            EXPECT_EQ(removals, int(record.entries.size()));
            EXPECT_EQ(proofs.at(c.stale), 2);
            EXPECT_EQ(proofs.at("f2/n5"), 1);
            EXPECT_EQ(proofs.at("f1"), 1);
            continue;
        }
        EXPECT_EQ(message, c.refusedAgain ? "refused again" : "refused");
        // Removal order is by depth, then path: what came before the refusal went.
        int gone = 0;
        for (const auto& file : files) {
            // Everything before f1/n5 is the ten files of f0 and f1/n0 to f1/n4, so 15 files are
            // gone in both refused cases.
            const bool before = file < std::string("f1/n5");
            EXPECT_EQ(std::filesystem::exists(root + "/" + file), !before) << file;
            gone += before;
        }
        EXPECT_EQ(removals, gone);
        // Even though f0 has been emptied it stays, because the deeper files come before any
        // folder and the removal ended among them.
        EXPECT_TRUE(std::filesystem::exists(root + "/f0"));
    }
}

// A removal whose proofs take their second step on threads of their own, while the caller takes
// the first step of the next ones: every first step on the caller's thread, the second ones
// elsewhere, started in removal order. A refused second step keeps its item and everything after
// it; a refused first step still lets the proofs under way before it finish and their items go,
// unless one of them is refused, which is then the failure reported.
TEST(Snapshot, ARemovalProvedAheadKeepsEverythingFromTheFirstRefusalInRemovalOrder) {
    struct Case {
        const char* name;
        const char* refusedRest;  // its second step refuses it
        const char* refusedFirst; // its first step refuses it
        const char* keptFrom;     // empty: everything goes
        const char* message;
    };
    const std::vector<Case> cases{
        {"all proved", "", "", "", ""},
        {"a refused second step", "f1/n5", "", "f1/n5", "refused rest"},
        {"a refused first step after proofs under way", "", "f1/n5", "f1/n5", "refused first"},
        {"a refused second step under way before a refused first step", "f1/n2", "f1/n5", "f1/n2",
         "refused rest"},
    };
    // One thread makes the order of the second steps exact; three let them overlap, where the
    // outcome must be the same although the order may vary.
    for (const std::size_t threads : {1, 3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            TemporaryFolder folder;
            const std::string root = folder / "tree";
            const auto files = layTree(root, 3);
            const auto record = TransferSourceRemoval::capture(root, folder / "copy", true);
            const auto relative = [&](const std::string& path) {
                return path == root ? std::string(".") : path.substr(root.size() + 1);
            };
            // The second steps of f1/n0 to f1/n4 wait until the first step of f1/n5 has begun, so
            // that they are still under way when it fails.
            std::promise<void> opened;
            // Shared, because several second steps may wait on it at the same time and a plain
            // future can be read only once.
            const std::shared_future<void> gate = opened.get_future().share();
            const auto caller = std::this_thread::get_id();
            std::mutex mutex;
            std::vector<std::string> restOrder;
            bool restsElsewhere = true;
            int removals = 0;
            const auto prove = [&](const TransferSourceRemoval::Entry& entry) {
                const std::string name = relative(entry.path);
                EXPECT_EQ(std::this_thread::get_id(), caller) << name;
                // Has to come before the throw below: otherwise the waiting second steps would
                // never be released and the test would hang. It also requires one first step for
                // this item, as a second set_value throws.
                if (name == "f1/n5")
                    opened.set_value();
                if (name == c.refusedFirst)
                    throw ServiceError("refused first");
                // name and directory are copied, since the entry and the local string are out of
                // reach once this runs on another thread; the rest is captured by reference and
                // outlives the call.
                return TransferSourceRemoval::ProofRest(
                    [&, name, directory = entry.directory]() -> TransferSourceRemoval::StillProved {
                        // Holds back f1/n0 to f1/n4. The test can only finish if the caller goes
                        // on taking first steps while five earlier proofs are still open.
                        if (name.starts_with("f1/n") && name < "f1/n5")
                            gate.wait();
                        {
                            // Several threads may get here together, so the list and the flag are
                            // changed under one lock.
                            const std::lock_guard lock(mutex);
                            restOrder.push_back(name);
                            // Folders are exempt: their second step may run on the caller's
                            // thread, while that of a file must not.
                            restsElsewhere = restsElsewhere &&
                                             (directory || std::this_thread::get_id() != caller);
                        }
                        if (name == c.refusedRest)
                            throw ServiceError("refused rest");
                        if (directory)
                            return {};
                        return [] {};
                    });
            };
            const auto synchronize = [&](const std::string& path) {
                if (path.starts_with(root)) {
                    EXPECT_TRUE(std::filesystem::is_empty(path)) << path;
                }
            };
            const std::string message = messageOf([&] {
                // The removal callback changes a plain int without a lock, and the count is read
                // after the call has returned.
                record.removeAsProvedAhead(
                    synchronize, prove, volumeIsLocal, [&] { ++removals; }, threads);
            });
            EXPECT_EQ(message, c.message);
            EXPECT_TRUE(restsElsewhere);
            // One thread starts and ends the second steps in removal order.
            EXPECT_TRUE(threads > 1 ||
                        std::is_sorted(restOrder.begin(), restOrder.end(),
                                       [&](const std::string& a, const std::string& b) {
                                           // Rebuilds the removal order from the names: f1/n0 has
                                           // depth 1, f1 has 0 and the root gets -1, so files come
                                           // first, then folders, then the root; equal depths go
                                           // by name.
                                           const auto depth = [](const std::string& name) {
                                               return name == "." ? -1
                                                                  : std::count(name.begin(),
                                                                               name.end(), '/');
                                           };
                                           return depth(a) != depth(b) ? depth(a) > depth(b)
                                                                       : a < b;
                                       }));
            if (std::string(c.keptFrom).empty()) {
                EXPECT_FALSE(std::filesystem::exists(root));
                EXPECT_EQ(removals, int(record.entries.size()));
                continue;
            }
            int gone = 0;
            for (const auto& file : files) {
                // With f1/n5 as the first one kept, 15 files are gone; with f1/n2 it is 12, even
                // though the proofs of f1/n3 and f1/n4 were under way and not refused.
                const bool before = file < std::string(c.keptFrom);
                EXPECT_EQ(std::filesystem::exists(root + "/" + file), !before) << file;
                gone += before;
            }
            EXPECT_EQ(removals, gone);
            EXPECT_TRUE(std::filesystem::exists(root + "/f0"));
        }
    }
}

// A move of many loose files removes each original on its own: a removal of one file has no
// next item to overlap, so it proves, unlinks and closes on the caller's thread and starts none,
// while a removal of a tree still starts its own.
TEST(Snapshot, ARemovalOfOneFileStartsNoThreadAndATreeStillDoes) {
    const auto threadCount = [] {
        // Linux lists one entry per thread of the process here, so the distance is the current
        // number of threads.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "a tree" : "one file");
        TemporaryFolder folder;
        const std::string root = folder / "item";
        if (tree)
            layTree(root, 3);
        else
            writeFile(root, "data");
        const auto record = TransferSourceRemoval::capture(root, folder / "copy", true);
        const auto before = threadCount();
        // Starts at the level before the call, so threads that already run in the test process do
        // not count as started by the removal.
        std::ptrdiff_t most = before;
        const auto prove = [&](const TransferSourceRemoval::Entry& entry) {
            return TransferSourceRemoval::ProofRest(
                [directory = entry.directory]() -> TransferSourceRemoval::StillProved {
                    if (directory)
                        return {};
                    return [] {};
                });
        };
        // Three threads are allowed in both cases, so it is the removal that decides to start none
        // for one file. The count is sampled as an item goes, while its threads are still there.
        EXPECT_EQ(messageOf([&] {
                      record.removeAsProvedAhead(
                          {}, prove, volumeIsLocal, [&] { most = std::max(most, threadCount()); },
                          3);
                  }),
                  "");
        EXPECT_FALSE(std::filesystem::exists(root));
        EXPECT_EQ(most > before, tree);
    }
}

// A duplicate proof whose byte comparison the caller takes over: it is handed both open files,
// the original first, and its outcome decides, between the same proofs of both files as the
// plain comparison's; a file written during the comparison, or after it while the attributes
// are compared, is refused by the closing proof.
TEST(Duplicate, ATakenOverComparisonDecidesBetweenTheProofsOfBothFiles) {
    using CancelledStaging::Comparison;
    // Says when the copy is rewritten: not at all, within the byte comparison, or in the attribute
    // comparison that follows it.
    enum class Write { never, comparing, comparingAttributes };
    struct Case {
        const char* name;
        Comparison outcome;
        Write write;
        const char* refusal; // empty: proved
    };
    const std::vector<Case> cases{
        {"equal", Comparison::equal, Write::never, ""},
        {"different", Comparison::different, Write::never,
         "Staging contains bytes that are no longer present at the original source"},
        {"unreadable", Comparison::unreadable, Write::never,
         "Cannot finish verifying staging/original bytes"},
        {"written during", Comparison::equal, Write::comparing,
         "The staging/original bytes changed or have different lengths"},
        {"written while the attributes are compared", Comparison::equal, Write::comparingAttributes,
         "The recorded item or its parent changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string original = folder / "original", copy = folder / "copy";
        writeFile(original, "the bytes");
        writeFile(copy, "the bytes");
        // An attribute on both files makes the attribute comparison report progress.
        for (const auto& path : {original, copy})
            ASSERT_EQ(::setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
        // Captured before any write, so it holds the original as the proof expects to find it.
        const auto entry = TransferSourceRemoval::capture(original, copy, false).entries.front();
        std::vector<std::string> seen;
        // Progress may also be reported before the bytes are compared; the flag keeps the write
        // until after that.
        bool compared = false;
        const auto compare = [&](int staged, int counterpart, std::int64_t bytes) {
            for (const int fd : {staged, counterpart}) {
                std::string text(std::size_t(bytes), '\0');
                // Reads at a given offset, which leaves the descriptors' own positions alone for
                // the code that lent them.
                EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), bytes);
                seen.push_back(text);
            }
            if (c.write == Write::comparing)
                writeFile(copy, "the BYTES");
            compared = true;
            return c.outcome;
        };
        const auto progress = [&] {
            if (compared && c.write == Write::comparingAttributes)
                writeFile(copy, "the BYTES");
        };
        std::string refusal;
        try {
            const auto proved = CancelledStaging::verifyDuplicate(entry, copy, false, volumeIsLocal,
                                                                  progress, {}, compare);
            EXPECT_EQ(proved.path, copy);
        } catch (const CancelledStaging::Refusal& refused) {
            // A refusal is caught by its own type and compared by its reason; anything else thrown
            // would fail the test.
            refusal = refused.reason();
        }
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(seen, (std::vector<std::string>{"the bytes", "the bytes"}));
    }
}

TEST(CappedReader, ReadsPlainFilesOnly) {
    TemporaryFolder folder;
    writeFile(folder / "record", "{}");
    ASSERT_EQ(::symlink("record", (folder / "link").c_str()), 0);
    // Opening a pipe without a writer normally waits for one, so the reader must open without
    // blocking and then refuse it by type; a wait would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const auto bytes = AtomicReplacementCleanup::read(folder / "record");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{}");
    // A link fails to open and is "unavailable", even though its target is a good record, while a
    // folder or pipe is reached and then found to be the wrong kind.
    EXPECT_EQ(messageOf([&] { AtomicReplacementCleanup::read(folder / "link"); }),
              "The previous destination proof is unavailable");
    EXPECT_EQ(messageOf([&] { AtomicReplacementCleanup::read(folder.path()); }),
              "The previous destination proof is invalid or too large");
    EXPECT_EQ(messageOf([&] { AtomicReplacementCleanup::read(folder / "pipe"); }),
              "The previous destination proof is invalid or too large");
    const int fd = ::open((folder / "big").c_str(), O_WRONLY | O_CREAT, 0600);
    // Sets the length one byte past the cap without writing data, so the file is refused for its
    // size and takes hardly any space.
    ASSERT_EQ(::ftruncate(fd, off_t(AtomicReplacementCleanup::recordCap) + 1), 0);
    ::close(fd);
    EXPECT_EQ(messageOf([&] { AtomicReplacementCleanup::read(folder / "big"); }),
              "The previous destination proof is invalid or too large");
}

} // namespace
} // namespace ferrowin
