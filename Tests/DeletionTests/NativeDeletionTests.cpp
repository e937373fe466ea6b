// Permanent deletion: the plan and the sealed contents record written before anything is
// removed, the removal walk that leaves links' targets, mounts and anything new alone, and a new
// run after a SIGKILL after each removal.

#include "Deletion/DeletionTreeManifest.hpp"
#include "Deletion/NativeDeletion.hpp"
#include "KilledChild.hpp"
#include "Model/ServiceError.hpp"
#include "TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ferrowin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

// Refusals that concern a folder's contents or their record end with this text, so the expected
// messages below take it from the class itself.
const std::string S = DeletionTreeManifest::suffix;

// Asks about the entry itself, so a link counts as present even when its target is gone.
bool present(const std::string& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0;
}

void write(const std::string& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

// Device, inode and file type bits in decimal, without following a link. A regular file with inode
// 12 on device 5 gives "5:12:32768".
std::string entryIdentity(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" +
           std::to_string(s.st_mode & S_IFMT);
}

// Has the form of entryIdentity but follows links, so a parent reached through a link is
// identified by the real folder. 16384 is the decimal value of S_IFDIR.
std::string folderIdentity(const std::string& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":16384";
}

// In a child: SQLite's writes (of every file it writes) counted, the process killed by SIGKILL
// on entering the n-th.
int sqliteWritesUntilKill = 0;
// The functions SQLite used before the counting ones were installed; the counting ones pass every
// surviving call on to them.
sqlite3_syscall_ptr sqliteWrite, sqlitePwrite, sqlitePwrite64;

// The kill comes before the write is passed on, so with n = 3 two writes reach the file and the
// third does not.
void countSqliteWrite() {
    if (--sqliteWritesUntilKill == 0)
        killHere();
}
ssize_t countedWrite(int fd, const void* data, size_t size) {
    countSqliteWrite();
    // SQLite stores its system calls under one generic function type, so the pointer has to be
    // cast back to the real signature before the call.
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(sqliteWrite)(fd, data, size);
}
ssize_t countedPwrite(int fd, const void* data, size_t size, off_t at) {
    countSqliteWrite();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(sqlitePwrite)(fd, data,
                                                                                        size, at);
}
ssize_t countedPwrite64(int fd, const void* data, size_t size, off_t at) {
    countSqliteWrite();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(sqlitePwrite64)(fd, data,
                                                                                          size, at);
}
// Must run inside the child, because the replacement holds for the whole process and the parent's
// later run has to write undisturbed. The originals are fetched before anything is replaced;
// fetched afterwards they would be the counting functions, which would then call themselves.
void killOnSqliteWrite(int n) {
    sqliteWritesUntilKill = n;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    sqliteWrite = vfs->xGetSystemCall(vfs, "write");
    sqlitePwrite = vfs->xGetSystemCall(vfs, "pwrite");
    sqlitePwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
    vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&countedWrite));
    // The pointer is null when this SQLite build has no such call, and then there is nothing to
    // count.
    if (sqlitePwrite)
        vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&countedPwrite));
    if (sqlitePwrite64)
        vfs->xSetSystemCall(vfs, "pwrite64",
                            reinterpret_cast<sqlite3_syscall_ptr>(&countedPwrite64));
}

// Each test builds a job for entries under items and runs it with the checkpoints under root. The
// recovery tests run a job in a child that kills itself, then run the same job in the parent: its
// unchanged id leads to the same checkpoint folder, so the second run meets the plan and record of
// the first. The folder outside is reached only through a link or a mount, and its kept.txt shows
// whether a removal went through one.
class Deletion : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string root = folder.path().string() + "/checkpoints";
    std::string items = folder.path().string() + "/items";
    std::string outside = folder.path().string() + "/outside";
    // Holds the events of the latest run in this process; what a killed child collected is lost
    // with it.
    std::vector<WorkerEvent> events;

    // The kill loops call this again after emptying items, so it has to accept that root and
    // outside already exist.
    void SetUp() override {
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(items + "/tree/inner/deeper");
        std::filesystem::create_directories(outside);
        write(outside + "/kept.txt", "kept");
        write(items + "/tree/a.txt");
        write(items + "/tree/inner/b.txt");
        write(items + "/tree/inner/deeper/c.txt");
        ::symlink(outside.c_str(), (items + "/tree/inner/to-outside").c_str());
        write(items + "/single.txt");
    }

    Job job(const std::vector<std::string>& sources) {
        Job job = Job::make(OperationKind::remove, sources, "");
        // Both maps are optional and must exist before the loop below writes into them.
        job.sourceIdentities.emplace();
        job.parentIdentities.emplace();
        for (const auto& source : sources) {
            (*job.sourceIdentities)[source] = entryIdentity(source);
            // Sources in the same folder share one entry here, since the parent's path is the key.
            const std::string parent = std::filesystem::path(source).parent_path().string();
            (*job.parentIdentities)[parent] = folderIdentity(parent);
        }
        return job;
    }
    // The run's error, or nothing when it completed.
    std::optional<std::string> run(const Job& job, const NativeDeletion::Callback& after = {}) {
        // Without this, events.back() could belong to an earlier run when a test runs twice.
        events.clear();
        try {
            // The after callback is called after each removal, which is where the tests kill the
            // process.
            NativeDeletion::apply(
                job, root, [&](const WorkerEvent& e) { events.push_back(e); }, after);
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }
    std::string checkpoint(const Job& job) const { return root + "/" + job.id.text(); }
};

TEST_F(Deletion, ATreeAndAFileAreRemovedBehindTheirPlanAndRecord) {
    const Job deletion = job({items + "/tree", items + "/single.txt"});
    ASSERT_EQ(run(deletion), std::nullopt);
    EXPECT_FALSE(present(items + "/tree"));
    EXPECT_FALSE(present(items + "/single.txt"));
    // The link inside the tree led here, so a walk that followed it would have taken kept.txt.
    EXPECT_EQ(std::filesystem::directory_iterator(outside)->path().filename(), "kept.txt");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, EventKind::progress);
    EXPECT_EQ(events.front().job->state, JobState::running);
    EXPECT_EQ(events.back().kind, EventKind::completed);
    EXPECT_EQ(events.back().job->items, 8); // 3 folders, 3 files, a link and the single file
    std::ifstream plan(checkpoint(deletion) + "/deletion.json");
    const std::string text((std::istreambuf_iterator<char>(plan)), {});
    EXPECT_THAT(text, HasSubstr("\"version\":2"));
    // Set because the selection contains a folder, whose contents have to be sealed before the
    // first removal.
    EXPECT_THAT(text, HasSubstr("\"recordsTree\":true"));
    EXPECT_TRUE(present(checkpoint(deletion) + "/deletion-tree.sqlite"));
}

TEST_F(Deletion, OnlyFilesNeedNoRecord) {
    // The record lists what folders contain, so a selection without folders is covered by the plan
    // alone.
    const Job deletion = job({items + "/single.txt"});
    ASSERT_EQ(run(deletion), std::nullopt);
    EXPECT_FALSE(present(checkpoint(deletion) + "/deletion-tree.sqlite"));
}

TEST_F(Deletion, SelectionsThatCannotBeDeletedAreRefusedBeforeAnythingGoes) {
    EXPECT_EQ(run(Job::make(OperationKind::remove, {}, "")), "Select unique items to delete");
    // A path given twice is refused by the job's own checks first.
    EXPECT_EQ(
        run(Job::make(OperationKind::remove, {items + "/single.txt", items + "/single.txt"}, "")),
        "Select each item only once for this operation");
    const Job vanished = Job::make(OperationKind::remove, {items + "/gone.txt"}, "");
    EXPECT_EQ(run(vanished), "gone.txt: " + std::string(std::strerror(ENOENT)));
    // The missing source is noticed before a plan is written, so the refusal leaves nothing to
    // recover.
    EXPECT_FALSE(present(checkpoint(vanished) + "/deletion.json"));

    // The child dies after removing single.txt, the first source, and leaves a plan in that order.
    // Swapping the sources keeps the job's id, so the next run finds this plan and has to refuse
    // it because the order differs.
    Job first = job({items + "/single.txt", items + "/tree"});
    ASSERT_TRUE(killedInChild([&] { run(first, [] { killHere(); }); }));
    std::swap(first.sources[0], first.sources[1]);
    EXPECT_EQ(run(first), "The deletion recovery plan does not match this operation");
    EXPECT_TRUE(present(items + "/tree/a.txt"));
}

TEST_F(Deletion, AnItemAddedAfterSealingStopsTheRunAndStays) {
    const Job deletion = job({items + "/tree"});
    // The kill after the first removal leaves a sealed record and a partly removed tree, so
    // new.txt appears in a folder whose recorded contents do not include it.
    ASSERT_TRUE(killedInChild([&] { run(deletion, [] { killHere(); }); }));
    write(items + "/tree/inner/new.txt", "new");
    const auto error = run(deletion);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "A folder contains a new or replaced item.\nItem: " + items +
                          "/tree/inner/new.txt" + S);
    EXPECT_TRUE(present(items + "/tree/inner/new.txt"));
    // The folder has to stay as well, since it still holds the new item.
    EXPECT_TRUE(present(items + "/tree/inner"));
}

TEST_F(Deletion, AFileReplacedInsideARecordedFolderIsNotRemoved) {
    const Job deletion = job({items + "/tree"});
    ASSERT_TRUE(killedInChild([&] { run(deletion, [] { killHere(); }); }));
    // Does nothing if the killed run had already removed c.txt. The file written next is then new
    // rather than replaced, and the same message covers both.
    std::filesystem::remove(items + "/tree/inner/deeper/c.txt");
    write(items + "/tree/inner/deeper/c.txt", "replaced");
    const auto error = run(deletion);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, StartsWith("A folder contains a new or replaced item.\nItem: " + items +
                                   "/tree/inner/deeper/c.txt"));
    EXPECT_TRUE(present(items + "/tree/inner/deeper/c.txt"));
}

TEST_F(Deletion, ABindMountInsideATreeIsNeverEntered) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    const std::string mount = items + "/tree/inner/mounted";
    std::filesystem::create_directories(mount);
    // Both folders lie in the same temporary folder, so a bind mount of one on the other does not
    // change the device number and cannot be recognised by it.
    ASSERT_EQ(::mount(outside.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr), 0);
    const Job deletion = job({items + "/tree"});
    // The error is only stored here, so that the mount is detached before the assertions. A
    // failing ASSERT returns at once and would leave the mount in the temporary folder.
    const auto error = run(deletion);
    ::umount2(mount.c_str(), MNT_DETACH);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Mounted folders cannot be deleted recursively.\nFolder: " + mount + S);
    EXPECT_TRUE(present(outside + "/kept.txt"));
    // The mount lies deeper than a.txt, yet a.txt is still there: the refusal comes before the
    // first removal.
    EXPECT_TRUE(present(items + "/tree/a.txt"));
}

TEST_F(Deletion, AKillAfterEachRemovalThenANewRunRemovesEverythingOnce) {
    // The selection has eight entries, so the rounds cover a kill after each of them, including
    // the last, when only the completion is outstanding.
    for (int kill = 1; kill <= 8; ++kill) {
        std::filesystem::remove_all(items);
        std::filesystem::create_directories(items + "/tree/inner/deeper");
        SetUp();
        // Built anew in each round, because the recreated entries have to be identified as they
        // are now.
        const Job deletion = job({items + "/tree", items + "/single.txt"});
        int removed = 0;
        ASSERT_TRUE(killedInChild([&] {
            run(deletion, [&] {
                if (++removed == kill)
                    killHere();
            });
        })) << kill;
        ASSERT_EQ(run(deletion), std::nullopt) << kill;
        EXPECT_FALSE(present(items + "/tree")) << kill;
        EXPECT_FALSE(present(items + "/single.txt")) << kill;
        EXPECT_TRUE(present(outside + "/kept.txt")) << kill;
        // The second run counts only its own removals: after a kill at 3 it reports 5, and after a
        // kill at 8 it completes with 0.
        EXPECT_EQ(events.back().job->items, 8 - kill) << kill;
    }
}

TEST_F(Deletion, AKillOnEachWriteOfTheContentsRecordThenANewRunRemovesEverything) {
    bool finished = false;
    // Each round kills one write later, until a child gets through the whole run before its count
    // is reached. The limit only keeps the loop from going on without end.
    for (int kill = 1; !finished && kill <= 400; ++kill) {
        std::filesystem::remove_all(items);
        std::filesystem::create_directories(items + "/tree/inner/deeper");
        SetUp();
        const Job deletion = job({items + "/tree", items + "/single.txt"});
        finished = !killedInChild([&] {
            killOnSqliteWrite(kill);
            run(deletion);
        });
        // This child was not killed and has already removed everything, so there is nothing left
        // to recover.
        if (finished)
            break;
        // The write hooks were installed in the child only, so this run is not counted or killed.
        ASSERT_EQ(run(deletion), std::nullopt) << "killed on write " << kill;
        EXPECT_FALSE(present(items + "/tree")) << kill;
        EXPECT_FALSE(present(items + "/single.txt")) << kill;
        EXPECT_TRUE(present(outside + "/kept.txt")) << kill;
    }
    // Reaching the limit would mean that the later writes were never tested.
    EXPECT_TRUE(finished) << "the record takes more writes than the test kills on";
}

// A Trash item's record goes with it, also when the run is killed between the two; a folder that
// is only called "files" has no records, and a record made since for a new item stays.
TEST_F(Deletion, ATrashItemsRecordGoesWithItAfterAKillInBetween) {
    // Pointing the data home into the temporary folder makes this Trash the one the run recognises
    // and keeps the user's own out of the test.
    const std::string data = folder.path().string() + "/data";
    const std::string trash = data + "/Trash";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::filesystem::create_directories(trash + "/files/tree");
    std::filesystem::create_directories(trash + "/info");
    std::filesystem::create_directories(items + "/files");
    std::filesystem::create_directories(items + "/info");
    write(trash + "/files/a.txt");
    write(trash + "/files/tree/b.txt");
    write(items + "/files/c.txt");
    // Both info folders get the same names, so only the place of a file, not its name or a
    // matching record, can decide whether its record goes.
    for (const auto* name : {"a.txt", "tree", "c.txt"}) {
        write(trash + "/info/" + name + ".trashinfo", "[Trash Info]\n");
        write(items + "/info/" + name + ".trashinfo", "[Trash Info]\n");
    }
    const Job deletion =
        job({trash + "/files/a.txt", trash + "/files/tree", items + "/files/c.txt"});
    // The callback comes after the item is removed but before its record is, so this kill falls
    // exactly between the two.
    ASSERT_TRUE(killedInChild([&] { run(deletion, [] { killHere(); }); }));
    EXPECT_FALSE(present(trash + "/files/a.txt"));
    EXPECT_TRUE(present(trash + "/info/a.txt.trashinfo"));
    // The record of a new "tree" trashed meanwhile by another program is not the planned one.
    std::filesystem::remove(trash + "/info/tree.trashinfo");
    write(trash + "/info/tree.trashinfo", "[Trash Info]\nnew\n");
    // A record that is no longer the planned one is left alone without making the run fail.
    EXPECT_EQ(run(deletion), std::nullopt);
    ::unsetenv("XDG_DATA_HOME");
    // The second run removes this record although its item was already gone when it started.
    EXPECT_FALSE(present(trash + "/info/a.txt.trashinfo"));
    EXPECT_FALSE(present(trash + "/files/tree"));
    EXPECT_TRUE(present(trash + "/info/tree.trashinfo"));
    EXPECT_FALSE(present(items + "/files/c.txt"));
    EXPECT_TRUE(present(items + "/info/c.txt.trashinfo"));
}

TEST_F(Deletion, ARecordCutShortByAnOlderRunIsCreatedAgainAndAWholeOneIsStillRefused) {
    const Job deletion = job({items + "/tree"});
    const std::string record = checkpoint(deletion) + "/deletion-tree.sqlite";
    std::filesystem::create_directories(checkpoint(deletion));
    // What a run that wrote the schema and the binding apart left when killed before the last.
    {
        // Created by hand with mode 0600, because a record that others can read is refused for its
        // mode, and that would hide what is tested here.
        const int fd = ::open(record.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(record.c_str(), &db), SQLITE_OK);
        // The table and a binding exist, but the rest of the record does not. The binding does not
        // match the plan either, so the run can succeed only by creating the record again.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL); "
                               "INSERT INTO meta VALUES('binding','stale');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(run(deletion), std::nullopt);
    EXPECT_FALSE(present(items + "/tree"));

    // A whole record of another selection is never taken over.
    std::filesystem::create_directories(items + "/again");
    const Job other = job({items + "/again"});
    std::filesystem::create_directories(checkpoint(other));
    // The temporary object creates a complete record and is destroyed at the end of the statement,
    // so the run below finds it closed and bound to a different plan.
    DeletionTreeManifest(checkpoint(other) + "/deletion-tree.sqlite", "another plan", true);
    EXPECT_EQ(run(other), "The deletion contents record does not match this selection." + S);
    EXPECT_TRUE(present(items + "/again"));
}

TEST_F(Deletion, AnEmptyFolderRemovalKeepsNoRecordAndRefusesAFilledFolder) {
    std::filesystem::create_directories(items + "/empty");
    Job empty = job({items + "/empty"});
    empty.removeEmptyFolder = true;
    ASSERT_EQ(run(empty), std::nullopt);
    EXPECT_FALSE(present(items + "/empty"));
    // The folder is expected to be empty, so there are no contents to seal.
    EXPECT_FALSE(present(checkpoint(empty) + "/deletion-tree.sqlite"));

    Job filled = job({items + "/tree"});
    filled.removeEmptyFolder = true;
    // The system's own refusal to remove a filled folder is reported, and nothing inside is
    // removed first.
    EXPECT_EQ(run(filled), "tree: " + std::string(std::strerror(ENOTEMPTY)));
    EXPECT_TRUE(present(items + "/tree/a.txt"));
}

TEST_F(Deletion, TheContentsRecordIsOnlyOpenedWhenItIsOursAndBoundToThePlan) {
    const std::string path = folder.path().string() + "/record.sqlite";
    // Gives the refusal's message, or an empty string when the record was opened. Each call closes
    // the record again, so the calls below build on the file the first one creates.
    const auto refusal = [&](const std::string& binding, bool create) {
        try {
            DeletionTreeManifest(path, binding, create);
        } catch (const ServiceError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal("plan", true), "");
    // Creating never takes over an existing file, even one with the same binding.
    EXPECT_EQ(refusal("plan", true), "The deletion contents record is unavailable." + S);
    EXPECT_EQ(refusal("plan", false), "");
    EXPECT_EQ(refusal("other", false),
              "The deletion contents record does not match this selection." + S);
    ::chmod(path.c_str(), 0644);
    // The binding is the right one, so only the mode can cause this refusal.
    EXPECT_EQ(refusal("plan", false),
              "The deletion contents record is not an owned regular file." + S);
    ::chmod(path.c_str(), 0600);
    ::symlink(path.c_str(), (folder.path().string() + "/link.sqlite").c_str());
    // The mode is 0600 again and the target would open under this binding, so the link itself is
    // the only reason left to refuse.
    const std::string linked = folder.path().string() + "/link.sqlite";
    try {
        DeletionTreeManifest(linked, "plan", false);
        ADD_FAILURE() << "a link in place of the record was opened";
    } catch (const ServiceError& error) {
        // The same message as for creating over an existing file, not the one for a wrong mode.
        EXPECT_EQ(std::string(error.what()), "The deletion contents record is unavailable." + S);
    }
}

} // namespace
} // namespace ferrowin
