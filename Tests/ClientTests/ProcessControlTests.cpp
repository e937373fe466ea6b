/*
 * Checks how a process's state and memory are read from the text the kernel gives, and how a
 * signal reaches a child. The parsers first get fixed strings, including malformed ones. The same
 * questions are then put to forked children that are stopped, killed or left without their first
 * thread. Each such test waits for the child to reach the state in question before it looks, so
 * the results do not depend on scheduling.
 */
#include "Platform/ProcessControl/ProcessControl.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace ferrowin::platform {
namespace {

// A program's name may contain parentheses and even something that looks like a state. In "42 (x)
// T) S 1" the name is "x) T" and the state S, so the process is not stopped. Both T and t count as
// stopped; text without a state does not.
TEST(ProcessStatus, ReadsTheStateAfterTheLastParenthesis) {
    const struct {
        const char* stat;
        bool stopped;
    } cases[] = {
        {"42 (worker) S 1 42 42 0", false},
        {"42 (worker) T 1 42 42 0", true},
        {"42 (worker) t 1 42 42 0", true},
        {"42 (a (T) b) R 1", false},
        {"42 (x) T) S 1", false},
        {"42 (x)", false},
        {"garbage", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stoppedInStat(c.stat), c.stopped) << c.stat;
}

TEST(ProcessStatus, FootprintIsAnonymousPlusSharedPlusSwap) {
    // 100 + 20 + 3 = 123 kB. The resident total and the file-backed pages are there to show that
    // they are not added.
    const std::string complete = "Name:\tx\nVmRSS:\t   900 kB\nRssAnon:\t     100 kB\n"
                                 "RssFile:\t 700 kB\nRssShmem:\t  20 kB\nVmSwap:\t 3 kB\n";
    EXPECT_EQ(footprintInStatus(complete), std::uint64_t(123) * 1024);
    // A missing line, another unit or a value that is no number gives no result at all, not a sum
    // that is too small.
    EXPECT_EQ(footprintInStatus("RssAnon:\t1 kB\nRssShmem:\t1 kB\n"), std::nullopt);
    EXPECT_EQ(footprintInStatus("RssAnon:\t1 MB\nRssShmem:\t1 kB\nVmSwap:\t0 kB\n"), std::nullopt);
    EXPECT_EQ(footprintInStatus("RssAnon:\tx kB\nRssShmem:\t1 kB\nVmSwap:\t0 kB\n"), std::nullopt);
}

TEST(ProcessStatus, TheFootprintComesFromAThreadThatStillHoldsTheAddressSpace) {
    const std::string holding = "Name:\tx\nRssAnon:\t4 kB\nRssShmem:\t1 kB\nVmSwap:\t0 kB\n";
    // The status of a thread that has let go of its memory lacks the memory lines altogether.
    const std::string released = "Name:\tx\nState:\tZ (zombie)\nThreads:\t2\n";
    const struct {
        std::vector<std::string> statuses;
        std::optional<std::uint64_t> footprint;
    } cases[] = {
        {{holding}, 5 * 1024},
        {{released, holding}, 5 * 1024},
        {{released, released}, 0}, // exiting: the memory is being released
        {{released, "RssAnon:\t1 kB\n"}, std::nullopt},
        {{}, std::nullopt},
    };
    // Statuses without memory lines are passed over until one has them: 4 + 1 + 0 = 5 kB. A status
    // with only some of the lines gives no result, and neither does an empty list, so 0 is kept
    // for a process whose threads have all released their memory.
    for (const auto& c : cases)
        EXPECT_EQ(footprintOfThreads(c.statuses), c.footprint)
            << ::testing::PrintToString(c.statuses);
}

// A child whose first thread has ended while a second one runs on: its own status then lists no
// memory, though the process still holds all of it.
TEST(ProcessStatus, AChildWhoseFirstThreadEndedStillShowsItsMemory) {
    // Through this pipe the second thread reports that the first one has ended.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // pthread_create needs a plain function pointer, so the lambda cannot capture anything. A
        // static variable can be used in it without a capture.
        static int signal;
        signal = ready[1];
        pthread_t thread;
        pthread_create(
            &thread, nullptr,
            [](void*) -> void* {
                // The first thread's id equals the process id, so this is its own entry among the
                // tasks.
                const std::string leader = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
                for (;;) {
                    char stat[512] = {};
                    const int fd = open(leader.c_str(), O_RDONLY | O_CLOEXEC);
                    const ssize_t n = fd < 0 ? -1 : read(fd, stat, sizeof stat - 1);
                    close(fd);
                    const std::string_view text(stat, n > 0 ? std::size_t(n) : 0);
                    const auto end = text.rfind(')');
                    if (end != std::string_view::npos && text.substr(end).starts_with(") Z"))
                        break;
                    sched_yield();
                }
                (void)!write(signal, "r", 1);
                for (;;)
                    pause();
            },
            nullptr);
        // The raw system call ends the calling thread alone, whereas returning or calling _exit
        // would end the whole process.
        syscall(SYS_exit, 0); // this thread only
    }
    // With the parent's copy closed, the read below gets end of file if the child dies early,
    // instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const int pidfd = int(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_TRUE(processRunning(pidfd));
    EXPECT_GT(memoryFootprint(child).value_or(0), 0u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pidfd);
}

TEST(ProcessStatus, SeesAStoppedChildAndItsMemory) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_FALSE(processStopped(child));
    kill(child, SIGSTOP);
    siginfo_t info{};
    // kill returns before the child has necessarily stopped, so the test waits for the stop
    // itself. WNOWAIT leaves the child's status in place for later waits.
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_TRUE(processStopped(child));
    EXPECT_GT(memoryFootprint(child).value_or(0), 0u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // waitpid has reaped the child, so there is no process left to read: it is not stopped, and
    // its footprint is absent rather than 0.
    EXPECT_FALSE(processStopped(child));
    EXPECT_EQ(memoryFootprint(child), std::nullopt);
}

// The group's signal covers a child that leads its group; one that stays in its parent's group
// gets the signal through its pidfd.
TEST(GroupSignals, ReachTheChildWhetherOrNotItLeadsAGroup) {
    for (const bool leads : {true, false}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10); // ends the child should the signal never come
            pause();
            _exit(0);
        }
        if (leads) {
            // The parent sets the group itself, so it exists before the signal is sent. Without
            // this step no group bears the child's pid, and only the signal to the process can
            // arrive.
            ASSERT_EQ(setpgid(pid, pid), 0);
        }
        ChildProcess child(pid, UniqueFd(int(syscall(SYS_pidfd_open, pid, 0))));
        signalGroupThenProcess(child, SIGSTOP);
        siginfo_t info{};
        // WEXITED lets the wait return as well when the alarm ends the child. The check of the
        // code then fails, and the test does not hang.
        ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        EXPECT_EQ(info.si_code, CLD_STOPPED) << "leads its group: " << leads;
    }
}

} // namespace
} // namespace ferrowin::platform
