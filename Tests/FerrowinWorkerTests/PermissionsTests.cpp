// The recursive permission change end to end: a "transfer" request of a permissions job to the
// bundle's worker, run by a user who owns only part of the tree (a child that drops root), and
// the refusals that come before anything changes.

#include "BundleClient.hpp"
#include "Model/PermissionNames.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::entryIdentity;
using testing::folderIdentity;
using testing::Listing;
using testing::makeFolder;
using testing::TemporaryFolder;
using ::testing::UnorderedElementsAre;
using testing::writeFile;

// Sends permission-change jobs to the worker and compares the modes and groups left on disk with
// the events that came back. permissionsJob records identities at the moment it is called, so each
// test builds its tree first. runAs then performs the job in a forked child, which can change HOME
// and drop to another user while the test process stays root. That lets the parent prepare foreign
// ownership beforehand and inspect closed folders afterwards.
constexpr uid_t user = 65534;
constexpr gid_t userGroup = 65534;
constexpr gid_t extraGroup = 4242; // a second group of the user, for the group change

// lstat describes a symbolic link itself instead of its target. The structure starts zeroed, which
// is what a failed call leaves to return.
struct stat statusOf(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return s;
}

// The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits:
// 0100644 becomes 0644.
std::uint16_t modeOf(const std::string& path) {
    return statusOf(path).st_mode & 07777;
}

// Ownership is set before the mode because changing the owner can clear setuid and setgid bits.
// chmod follows links although lchown does not, so the tests pass no links here.
void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    if (::lchown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot prepare " + path);
}

// A permissions job for the selected items, bound to what is on disk now, as the Properties
// window builds it.
Job permissionsJob(const std::vector<std::string>& sources, PermissionChange change) {
    Job job = Job::make(OperationKind::permissions, sources, "");
    // The maps are optionals and must hold a value before the loop writes into them. change is a
    // copy, so the caller can use one PermissionChange for several jobs.
    job.sourceIdentities.emplace();
    job.parentIdentities.emplace();
    change.identities.emplace();
    for (const auto& source : sources) {
        (*job.sourceIdentities)[source] = entryIdentity(source);
        // Everything before the last slash is the parent, so /t/file gives /t, and items from one
        // folder share one entry.
        const std::string folder = source.substr(0, source.rfind('/'));
        (*job.parentIdentities)[folder] = folderIdentity(folder);
        (*change.identities)[source] = PermissionNames::identity(statusOf(source));
    }
    job.permissionChange = change;
    return job;
}

// The request served through a client in a child whose home is `home`, as `uid` when given.
Listing runAs(const Job& job, const std::string& home, std::optional<uid_t> uid) {
    return testing::runInChild(WorkerRequest::make(Service::transfer, "", job), [&] {
        // With the overriding variables cleared, the state folder is the one under the given home,
        // which the refusal test relies on.
        if (::setenv("HOME", home.c_str(), 1) != 0 || ::unsetenv("XDG_RUNTIME_DIR") != 0 ||
            ::unsetenv("XDG_STATE_HOME") != 0 || ::unsetenv("TARNQUILL_STATE_DIR") != 0)
            return false;
        if (!uid)
            return true;
        // Groups must be set while the process is still root, so setuid comes after them. The
        // extra group is included because an ordinary owner can give a file only to a group it
        // belongs to. prctl comes last because changing the user id can reset the dumpable flag.
        const gid_t groups[] = {userGroup, extraGroup};
        // A process that gave up root is not dumpable, so its worker could not check it.
        return ::setgroups(2, groups) == 0 && ::setgid(userGroup) == 0 && ::setuid(*uid) == 0 &&
               ::prctl(PR_SET_DUMPABLE, 1) == 0;
    });
}

// A failure of the stream takes precedence over the last event's message. With no events, or no
// message in the last one, the result is empty.
std::string endMessage(const Listing& listing) {
    if (listing.failure)
        return *listing.failure;
    return listing.events.empty() ? std::string() : listing.events.back().message.value_or("");
}

class Permissions : public ::testing::Test {
protected:
    // The temporary folder is opened to 0755 so that the unprivileged child can pass through it,
    // and home is handed to that child's user. Skipping in SetUp also keeps the test body from
    // running.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "changing ownership and dropping to another user needs root";
        ::chmod(folder.path().c_str(), 0755);
        makeFolder(home);
        own(home, user, userGroup, 0700);
    }

    TemporaryFolder folder;
    const std::string home = folder / "home";
};

TEST_F(Permissions, AUserWhoOwnsPartOfATreeChangesItsPartWithWarningsForTheRest) {
    const std::string tree = folder / "tree";
    makeFolder(tree + "/sub");
    makeFolder(tree + "/locked");
    writeFile(tree + "/mine.txt");
    writeFile(tree + "/theirs.txt");
    writeFile(tree + "/sub/inner.txt");
    writeFile(tree + "/locked/hidden.txt");
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("mine.txt", (tree + "/link").c_str()), 0);
    own(tree, user, userGroup, 0755);
    own(tree + "/sub", user, userGroup, 0755);
    own(tree + "/sub/inner.txt", user, userGroup, 0644);
    own(tree + "/mine.txt", user, userGroup, 0755);
    own(tree + "/pipe", user, userGroup, 0644);
    // The user can change neither of these two root-owned items, and cannot list locked, so
    // hidden.txt inside it is not reached.
    own(tree + "/theirs.txt", 0, 0, 0644);
    own(tree + "/locked", 0, 0, 0700);

    PermissionChange change;
    // mode and group apply to the selected folder itself, fileMode and folderMode to what lies
    // below it. That is why tree ends at 0750 and sub at 0700.
    change.mode = 0750;
    change.group = extraGroup;
    change.fileMode = 0600;
    change.folderMode = 0700;
    const auto listing = runAs(permissionsJob({tree}, change), home, user);
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto kinds = listing.kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), "progress");
    ASSERT_EQ(kinds.back(), "completed") << endMessage(listing);
    EXPECT_EQ(listing.events.front().job->items, 0);

    const Job& done = *listing.events.back().job;
    EXPECT_EQ(done.state, JobState::completed);
    // The folder, its own files and folder, the FIFO (changed by name, never opened).
    EXPECT_EQ(done.items, 5);
    // locked accounts for two of these, one for its unreadable contents and one for its own mode.
    // Order is ignored because a folder's entries are read in no fixed order.
    EXPECT_THAT(done.warnings,
                UnorderedElementsAre("Cannot change permissions for theirs.txt: Operation not "
                                     "permitted",
                                     "Contents could not be read: locked",
                                     "Cannot change permissions: Operation not permitted",
                                     "Skipped symbolic link: link"));
    EXPECT_EQ(modeOf(tree), 0750);
    EXPECT_EQ(statusOf(tree).st_gid, extraGroup);
    EXPECT_EQ(modeOf(tree + "/sub"), 0700);
    EXPECT_EQ(statusOf(tree + "/sub").st_gid, userGroup); // groups change on selected items only
    // From 0755 the bits 0111 are kept and joined to the requested 0600, giving 0711. inner.txt
    // began at 0644 with no execute bits, so it gets plain 0600.
    EXPECT_EQ(modeOf(tree + "/mine.txt"), 0711);          // execute bits stay
    EXPECT_EQ(modeOf(tree + "/sub/inner.txt"), 0600);
    EXPECT_EQ(modeOf(tree + "/pipe"), 0600);
    EXPECT_EQ(modeOf(tree + "/theirs.txt"), 0644);
    EXPECT_EQ(modeOf(tree + "/locked"), 0700);
}

TEST_F(Permissions, ContentsThatLoseReadAccessAreStillReachedBecauseFoldersChangeLast) {
    const std::string tree = folder / "tree";
    makeFolder(tree + "/a/b");
    writeFile(tree + "/a/b/deep");
    // A name that is not UTF-8, beside the name its replacement-decoded text would give: each
    // is changed by its own bytes.
    const std::string invalid = tree + "/name\xff";
    // EF BF BD is the UTF-8 form of U+FFFD, the character a lenient decoder puts in place of the
    // byte FF, so both names look alike as text.
    const std::string replacement = tree + "/name\xef\xbf\xbd";
    writeFile(invalid);
    writeFile(replacement);
    PermissionChange change;
    change.fileMode = 0;
    change.folderMode = 0;
    const auto listing = runAs(permissionsJob({tree}, change), home, std::nullopt);
    ASSERT_EQ(listing.kinds().back(), "completed") << endMessage(listing);
    EXPECT_TRUE(listing.events.back().job->warnings.empty());
    EXPECT_EQ(modeOf(tree + "/a/b/deep"), 0);
    EXPECT_EQ(modeOf(tree + "/a/b"), 0);
    EXPECT_EQ(modeOf(tree + "/a"), 0);
    EXPECT_EQ(modeOf(tree), 0755); // no mode for the selected folder itself
    EXPECT_EQ(modeOf(invalid), 0);
    EXPECT_EQ(modeOf(replacement), 0);
    // Counted are a, a/b, deep and the two odd names. The selected folder is not, since the change
    // gives it neither mode nor group.
    EXPECT_EQ(listing.events.back().job->items, 5);
    ::chmod((tree + "/a").c_str(), 0755);
    ::chmod((tree + "/a/b").c_str(), 0755);
}

TEST_F(Permissions, TheApplicationsOwnStateAndChangedItemsAreRefusedBeforeAnyChange) {
    const std::string state = home + "/.local/state/Tarnquill";
    const std::string root = state + "/Checkpoints";
    makeFolder(root + "/some-job");
    writeFile(state + "/state.sqlite-wal");
    writeFile(folder / "file");
    PermissionChange noSearch;
    // 0600 takes the owner's search bit from a folder, which would cut off everything inside it.
    // 0644 serves the cases where the target itself is protected.
    noSearch.mode = 0600;
    PermissionChange readable;
    readable.mode = 0644;

    const std::string active = "Ferrowin's active operation files cannot have their permissions "
                               "changed while the app is running";
    struct Case {
        Job job;
        std::string message;
    };
    std::vector<Case> cases = {
        {permissionsJob({root}, readable), active},
        {permissionsJob({root + "/some-job"}, readable), active},
        {permissionsJob({state + "/state.sqlite-wal"}, readable), active},
        {permissionsJob({state}, noSearch),
         "Keep owner access to folders containing Ferrowin's active recovery data"},
    };
    // The identity in the change is altered to differ from the file on disk. Dropping
    // sourceIdentities leaves it as the item's only recorded identity in the job.
    Job replaced = permissionsJob({folder / "file"}, readable);
    (*replaced.permissionChange->identities)[folder / "file"] = "1:2";
    replaced.sourceIdentities.reset();
    cases.push_back({replaced, "This item was replaced while Properties was open. Reopen "
                               "Properties before changing it."});
    Job missing = permissionsJob({folder / "file"}, readable);
    missing.permissionChange.reset();
    cases.push_back({missing, "Missing permission change"});

    const auto before = modeOf(folder / "file");
    for (const auto& c : cases) {
        const auto listing = runAs(c.job, home, std::nullopt);
        // A refusal is a lone error event with no progress before it, which goes with the
        // unchanged modes checked after the loop.
        EXPECT_THAT(listing.kinds(), ElementsAre("error")) << c.message;
        EXPECT_EQ(endMessage(listing), c.message);
    }
    EXPECT_EQ(modeOf(folder / "file"), before);
    EXPECT_EQ(modeOf(state), 0755);
}

} // namespace
} // namespace ferrowin
