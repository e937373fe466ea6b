/*
 * Checks the rules for dropping files on a folder, in two layers. The first tests work on paths
 * and flags alone: the JSON form, lexical normalization, which drops are accepted, and whether
 * move or copy is preferred. The tests on disk then use real owners, modes, links and mounts to
 * check who may remove an entry and how a whole drop is evaluated. They need root and are skipped
 * without it. Checks under another user or with mounts run in a forked child, so the test process
 * keeps its own user and mounts.
 */
#include "Model/FileDrop.hpp"
#include "Model/Identity.hpp"
#include "RecordTesting.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Device 1 and deletable, like fileEntry(); the two differ only in the folder flag, so a differing
// outcome comes from that flag alone.
FileDragEntry folderEntry(std::string path) {
    return {std::move(path), 1, true, true};
}
FileDragEntry fileEntry(std::string path) {
    return {std::move(path), 1, true, false};
}

TEST(FileDragEntry, JsonFormLeavesOutAbsentMembers) {
    const FileDragEntry full{"/a/b", 66306, true, false};
    EXPECT_EQ(jsonOf(full),
              R"({"path":"/a/b","device":66306,"canDelete":true,"isDirectory":false})");
    EXPECT_EQ(testing::roundTrip(full), full);
    // An explicit null reads like an absent member, and neither is written back. Only the path is
    // required, as the failure without it below shows.
    const auto bare = fromJson<FileDragEntry>(R"({"path":"/a","device":null})");
    EXPECT_EQ(bare, (FileDragEntry{"/a", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(jsonOf(bare), R"({"path":"/a"})");
    EXPECT_EQ(decodeOutcome<FileDragEntry>(R"({"device":1})"), "JsonError");
    EXPECT_EQ(fromJson<FileDropDecision>("\"reject\""), FileDropDecision::reject);
    // Decision names are matched with their case, so "Move" is refused.
    EXPECT_EQ(decodeOutcome<FileDropDecision>("\"Move\""), "JsonError");
}

TEST(FileDragRecord, IsMadeFromAnItem) {
    auto item = FileItem::make("/a/link/", true, true, false, 0, 0, 0, 0, 0, 0, 0755, "Folder");
    item.edit().entryIdentity = "1:2:40960";
    item.edit().parentIdentity = "1:1:16384";
    item.edit().filesystemDevice = 1;
    item.edit().canDelete = true;
    // The record drops the trailing slash of the path, and its entry takes the device and the
    // delete flag from the item.
    const FileDragRecord record(item);
    EXPECT_EQ(record.path, "/a/link");
    EXPECT_EQ(record.entryIdentity, "1:2:40960");
    EXPECT_FALSE(record.isDirectory); // a link to a folder is not a real folder
    EXPECT_EQ(record.entry(), (FileDragEntry{"/a/link", 1, true, false}));
}

TEST(FileDropTarget, NormalizesLexically) {
    // Normalization works on the text alone and follows no links. ".." at the root stays at the
    // root, and repeated slashes collapse. A relative or empty path, or one containing a NUL, has
    // no normal form.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/a/b/../c/./", "/a/c"},
        {"/", "/"},
        {"/..", "/"},
        {"//a//b", "/a/b"},
        {"a/b", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
        {"", std::nullopt}};
    for (const auto& [path, normal] : cases)
        EXPECT_EQ(FileDropTarget::lexicallyNormalized(path), normal) << path;
}

TEST(FileDropTarget, AcceptsByPathsAlone) {
    struct Case {
        const char* name;
        std::string destination;
        std::vector<FileDragEntry> entries;
        bool accepted;
    };
    // Paths are compared after normalization and by whole components: "/a/./b" is "/a/b" itself,
    // while "/a" does not contain "/ab". Only an entry known to be a folder can contain the
    // destination, so a file or an absent flag at "/a" is accepted for "/a/b".
    const std::vector<Case> cases{
        {"plain", "/b", {fileEntry("/a/x")}, true},
        {"normalized destination", "/a/b/../c/./", {fileEntry("/a/c/x")}, true},
        {"relative destination", "b", {fileEntry("/a/x")}, false},
        {"destination with NUL", std::string("/b\0", 3), {fileEntry("/a/x")}, false},
        {"no entries", "/b", {}, false},
        {"relative entry", "/b", {fileEntry("a/x")}, false},
        {"onto itself", "/a/b", {fileEntry("/a/./b")}, false},
        {"folder into itself", "/a/b", {folderEntry("/a")}, false},
        {"folder beside a longer name", "/ab", {folderEntry("/a")}, true},
        {"file above the destination", "/a/b", {fileEntry("/a")}, true},
        {"absent folder flag", "/a/b", {FileDragEntry{"/a", 1, true, std::nullopt}}, true},
        {"the root folder", "/a", {folderEntry("/")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDropTarget::accepts(c.destination, c.entries), c.accepted) << c.name;

    // 10000 entries are the most a drop may have. Repeated entries are no reason for refusal.
    const std::vector<FileDragEntry> most(10000, fileEntry("/a/x"));
    EXPECT_TRUE(FileDropTarget::accepts("/b", most));
    EXPECT_FALSE(
        FileDropTarget::accepts("/b", std::vector<FileDragEntry>(10001, fileEntry("/a/x"))));
}

TEST(FileDropDecision, PreferredIsMoveOnlyForRemovableItemsOnTheSameDevice) {
    const FileDragEntry removable{"/a", 5, true, std::nullopt};
    struct Case {
        std::optional<std::int64_t> device;
        std::vector<FileDragEntry> entries;
        FileDropDecision decision;
    };
    // Moving needs a known destination device, 1 to 10000 entries, and for each of them the same
    // device and a delete flag that is true. Anything unknown counts against it: one entry with an
    // absent flag turns the whole drop into a copy.
    const std::vector<Case> cases{
        {std::nullopt, {removable}, FileDropDecision::copy},
        {5, {removable, removable}, FileDropDecision::move},
        {5,
         {removable, FileDragEntry{"/b", 5, std::nullopt, std::nullopt}},
         FileDropDecision::copy},
        {5, {removable, FileDragEntry{"/b", 5, false, std::nullopt}}, FileDropDecision::copy},
        {5,
         {removable, FileDragEntry{"/b", std::nullopt, true, std::nullopt}},
         FileDropDecision::copy},
        {6, {removable}, FileDropDecision::copy},
        {5, {}, FileDropDecision::copy},
        {5, std::vector<FileDragEntry>(10001, removable), FileDropDecision::copy},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredDropDecision(c.device, c.entries), c.decision);
}

// ---- on disk ------------------------------------------------------------------------------

// Runs `check` in a child process, optionally under another user id and in a mount namespace of
// its own; true when the check returned true.
bool inChild(const std::function<bool()>& check, std::optional<uid_t> user = std::nullopt,
             bool ownMounts = false) {
    // Changes of user and mount namespace stay in the child. So do failed EXPECTs there, which is
    // why the check hands its result back as a bool.
    const pid_t pid = fork();
    if (pid == 0) {
        // A new namespace may still share mount events with the old one, so everything is made
        // private before the check mounts anything. This comes before the change of user because
        // it needs root.
        if (ownMounts && (unshare(CLONE_NEWNS) != 0 ||
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            _exit(2);
        // The group goes first, since setgid() would fail once root is given up. The same number
        // serves as user and group id.
        if (user && (setgid(*user) != 0 || setuid(*user) != 0))
            _exit(2);
        // _exit() skips the exit handlers and buffered output inherited from the parent, which
        // would otherwise run or be written twice.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A failed setup (status 2), a failed check (status 1) and a child killed by a signal all come
    // back as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Describes a link itself and not its target, as removing an entry concerns the link. The `struct`
// is needed in front of the type because a function has the same name.
struct statx lstatx(const fs::path& path) {
    struct statx status {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status), 0);
    return status;
}

// stat() follows links, so this is the identity of the folder a path leads to.
std::string folderIdentity(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return folderIdentityString(status.st_dev, status.st_ino);
}

class FileDropOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to own files as other users and to mount";
        // Children running as other users must be able to pass through the temporary folder to
        // reach what is inside.
        fs::permissions(tmp.path(), fs::perms(0755));
    }

    // The owner's id is used for the group too. Missing parents are created as well, but keep the
    // default owner and mode.
    fs::path folder(const std::string& name, uid_t owner = 0, mode_t mode = 0755) {
        const auto path = tmp.path() / name;
        fs::create_directories(path);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        // An explicit chmod() is not trimmed by the umask, so a mode such as 01777 arrives whole.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    fs::path file(const std::string& name, uid_t owner = 0) {
        const auto path = tmp.write(name, "x");
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }

    TemporaryFolder tmp;
};

TEST_F(FileDropOnDisk, StickyFoldersLetOnlyTheirOwnersAndTheEntrysOwnerRemoveIt) {
    const auto shared = folder("shared", 1000, 01777);
    const auto entry = file("shared/theirs", 2000);
    // The access is built inside the child because whether the folder is writable depends on the
    // user who asks.
    const auto allowsAs = [&](uid_t user) {
        return inChild([&] { return FileDeletionAccess(shared).allows(lstatx(entry)); }, user);
    };
    // User 3000 may write to the folder, but owns neither it nor the entry, so the sticky bit
    // keeps the entry from them.
    EXPECT_FALSE(allowsAs(3000));
    EXPECT_TRUE(allowsAs(1000));
    EXPECT_TRUE(allowsAs(2000));
    EXPECT_TRUE(allowsAs(0));

    const FileDeletionAccess access(shared);
    EXPECT_EQ(access.parentIdentity, folderIdentity(shared));
    EXPECT_TRUE(access.sticky);
    EXPECT_EQ(access.owner, 1000u);

    // An immutable entry stays, even for root.
    const int fd = open(entry.c_str(), O_RDONLY);
    int flags = FS_IMMUTABLE_FL;
    if (fd < 0 || ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        GTEST_SKIP() << "the volume keeps no immutable flag";
    // `access` was built before the flag was set; the refusal comes from the fresh status of the
    // entry.
    EXPECT_FALSE(access.allows(lstatx(entry)));
    // The flag must be cleared again, or not even root could delete the file when the test's
    // folder is removed.
    flags = 0;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_TRUE(access.allows(lstatx(entry)));
}

TEST_F(FileDropOnDisk, FoldersOfUnwritableOrMissingParentsDenyRemoval) {
    const auto locked = folder("locked", 0, 0555);
    const auto entry = file("locked/x");
    // Asked as user 1000, since root may write to a folder whatever its mode bits say.
    EXPECT_FALSE(inChild([&] { return FileDeletionAccess(locked).allows(lstatx(entry)); }, 1000));
    // A missing folder does not throw; it gives an access without an identity that is not
    // writable.
    const FileDeletionAccess missing((tmp.path() / "missing").string());
    EXPECT_FALSE(missing.parentIdentity);
    EXPECT_FALSE(missing.writable);
    EXPECT_FALSE(FileDeletionAccess(entry.string()).parentIdentity); // a file is no folder
}

TEST_F(FileDropOnDisk, MountPointsCannotBeRemovedFromTheirParent) {
    const auto parent = folder("parent");
    const auto plain = folder("parent/plain");
    const auto mounted = folder("parent/mounted");
    const auto bound = folder("parent/bound");
    EXPECT_TRUE(inChild(
        [&] {
            // The tmpfs brings a device of its own, while the bind mount shows `plain` at a second
            // place on the same device, so comparing devices would find only the first. Both
            // mounts vanish with the child's namespace.
            if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, nullptr) != 0 ||
                mount(plain.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
            const FileDeletionAccess access(parent);
            // The unmounted neighbour must stay removable, which shows that the refusals come from
            // the mounts and not from the parent.
            return access.allows(lstatx(plain)) && !access.allows(lstatx(mounted)) &&
                   !access.allows(lstatx(bound)); // a bind mount shares the device number
        },
        std::nullopt, true));
}

TEST_F(FileDropOnDisk, EvaluateChecksTheDestinationAndEverySource) {
    const auto destination = folder("destination");
    const auto sources = folder("sources");
    const auto a = file("sources/a"), b = file("sources/b");
    const auto inner = folder("sources/F/inner");
    const auto intoInner = tmp.path() / "into-inner";
    // The link lies outside F by its path but leads into it, so only resolving it reveals that F
    // would land inside itself.
    fs::create_directory_symlink(inner, intoInner);
    const auto identity = folderIdentity(destination);
    using D = FileDropDecision;
    using FileDropFilesystem::Evaluation;
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::string destination;
        Evaluation expected;
    };
    // A usable destination gives its identity along with the decision, even when the drop is
    // rejected. A source that is missing or on another device lowers the drop to a copy; a
    // relative one or a folder going into itself rejects it. With no sources or an unusable
    // destination the result is the empty evaluation.
    const std::vector<Case> cases{
        {"removable files on one device", {a, b}, destination, {D::move, identity}},
        {"a missing source", {a, (sources / "gone").string(), b}, destination, {D::copy, identity}},
        {"a source on another device", {a, "/proc/version"}, destination, {D::copy, identity}},
        {"a relative source", {a, "sources/b"}, destination, {D::reject, identity}},
        {"the folder onto itself", {destination}, destination, {D::reject, identity}},
        {"a folder into itself through a link",
         {sources / "F"},
         intoInner,
         {D::reject, folderIdentity(inner)}},
        {"no sources", {}, destination, {}},
        {"a relative destination", {a}, "destination", {}},
        {"a destination that is a file", {b}, a, {}},
        {"a missing destination", {a}, tmp.path() / "none", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDropFilesystem::evaluate(c.sources, c.destination), c.expected) << c.name;

    // The lexical rule alone lets the folder onto the link.
    EXPECT_TRUE(FileDropTarget::accepts(intoInner.string(), {folderEntry(sources / "F")}));

    // These paths are relative and would be rejected one by one. The answer is still copy, so the
    // count is decided before the paths are looked at.
    const std::vector<std::string> tooMany(10001, "not even absolute");
    EXPECT_EQ(FileDropFilesystem::evaluate(tooMany, destination), (Evaluation{D::copy, identity}));
    EXPECT_EQ(FileDropFilesystem::preferred({a}, destination), D::move);
}

TEST_F(FileDropOnDisk, EvaluateRejectsAnUnwritableOrReplacedDestination) {
    const auto locked = folder("locked", 0, 0555);
    const auto source = file("x", 1000);
    // Run as user 1000, who owns the source but cannot write to the destination; as root the mode
    // 0555 would not matter.
    EXPECT_TRUE(inChild(
        [&] {
            const auto result = FileDropFilesystem::evaluate({source}, locked);
            return result == FileDropFilesystem::Evaluation{};
        },
        1000));

    // A destination replaced between the two inspections is rejected without an identity.
    const auto destination = folder("destination");
    const auto other = folder("other");
    int inspections = 0;
    // Stands in for the inspection of a path and returns 0 or an errno value. The first call sees
    // the real path and later ones see `other`, as if the folder had been swapped in between.
    const auto swapping = [&](const std::string& path, struct statx& status) {
        const auto& looked = ++inspections == 1 ? path : other.string();
        return statx(AT_FDCWD, looked.c_str(), 0, STATX_BASIC_STATS, &status) == 0 ? 0 : errno;
    };
    EXPECT_EQ(FileDropFilesystem::evaluate({source}, destination, swapping),
              FileDropFilesystem::Evaluation{});
    // The count shows that the destination was looked at again; with a single look the swap would
    // go unnoticed.
    EXPECT_EQ(inspections, 2);
}

} // namespace
} // namespace ferrowin
