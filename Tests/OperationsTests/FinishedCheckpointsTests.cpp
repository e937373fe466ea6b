// The removal of finished jobs' checkpoint folders on real folders: only the named jobs', never
// through a link, and finished by the next run after a SIGKILL at any point.

#include "Operations/FinishedCheckpoints.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ferrowin {
namespace {

namespace fs = std::filesystem;

class FinishedCheckpointsTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path root = folder.path() / "Checkpoints";
    Uuid finished = Uuid::random();
    Uuid unfinished = Uuid::random();

    // A checkpoint folder with a journal, a staged tree of `files` files in three folders (one
    // of them read-only) and a link to a file outside.
    fs::path checkpoint(const Uuid& job, int files = 4) {
        const fs::path own = root / job.text();
        fs::create_directories(own / "staging");
        std::ofstream(own / "journal.json") << "{}";
        for (int i = 0; i < files; ++i) {
            const fs::path part = own / "staging" / ("part-" + std::to_string(i % 3));
            fs::create_directories(part);
            std::ofstream(part / std::to_string(i)) << i;
        }
        fs::permissions(own / "staging" / "part-0", fs::perms::owner_read | fs::perms::owner_exec);
        fs::create_symlink(folder.path() / "outside.txt", own / "staging" / "outside-link");
        return own;
    }

    void SetUp() override { std::ofstream(folder.path() / "outside.txt") << "kept"; }
};

TEST_F(FinishedCheckpointsTest, RemovesOnlyTheNamedJobsFoldersAndNothingThroughALink) {
    const auto gone = checkpoint(finished);
    const auto kept = checkpoint(unfinished);
    FinishedCheckpoints::remove(root.string(), {finished, Uuid::random()});
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept / "journal.json"));
    EXPECT_TRUE(fs::exists(folder.path() / "outside.txt"));
    // Nothing there, or no root at all, is no failure.
    FinishedCheckpoints::remove(root.string(), {finished});
    FinishedCheckpoints::remove((folder.path() / "none").string(), {finished});
}

// A removal killed as it runs, at the first deletion in each of the staged folders (a thousand
// more to go in it), is finished by the next one.
TEST_F(FinishedCheckpointsTest, ARemovalKilledAtAnyPointIsFinishedByTheNextRun) {
    for (const char* watched : {"part-0", "part-1", "part-2"}) {
        SCOPED_TRACE(watched);
        const auto own = checkpoint(finished, 3000);
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(::inotify_add_watch(events, (own / "staging" / watched).c_str(), IN_DELETE), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            FinishedCheckpoints::remove(root.string(), {finished});
            ::_exit(0);
        }
        char event[4096];
        ASSERT_GT(::read(events, event, sizeof event), 0);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(events);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended before the kill";
        EXPECT_TRUE(fs::exists(own));
        FinishedCheckpoints::remove(root.string(), {finished});
        EXPECT_FALSE(fs::exists(own));
        EXPECT_TRUE(fs::exists(folder.path() / "outside.txt"));
    }
}

} // namespace
} // namespace ferrowin
