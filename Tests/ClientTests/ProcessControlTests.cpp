#include "ProcessControl/ProcessControl.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace ferrowin::platform {
namespace {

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
    const std::string complete = "Name:\tx\nVmRSS:\t   900 kB\nRssAnon:\t     100 kB\n"
                                 "RssFile:\t 700 kB\nRssShmem:\t  20 kB\nVmSwap:\t 3 kB\n";
    EXPECT_EQ(footprintInStatus(complete), std::uint64_t(123) * 1024);
    EXPECT_EQ(footprintInStatus("RssAnon:\t1 kB\nRssShmem:\t1 kB\n"), std::nullopt);
    EXPECT_EQ(footprintInStatus("RssAnon:\t1 MB\nRssShmem:\t1 kB\nVmSwap:\t0 kB\n"), std::nullopt);
    EXPECT_EQ(footprintInStatus("RssAnon:\tx kB\nRssShmem:\t1 kB\nVmSwap:\t0 kB\n"), std::nullopt);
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
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_TRUE(processStopped(child));
    EXPECT_GT(memoryFootprint(child).value_or(0), 0u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(processStopped(child));
    EXPECT_EQ(memoryFootprint(child), std::nullopt);
}

} // namespace
} // namespace ferrowin::platform
