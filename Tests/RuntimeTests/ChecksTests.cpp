// The debug checks stop the program, naming the check and why it must hold, and the main-thread
// check tells the process's main thread from any other.

#include "Runtime/Checks.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ferrowin {
namespace {

TEST(ChecksDeathTest, AFailedCheckStopsTheProgramNamingItAndWhy) {
    const int items = 2;
    FERROWIN_CHECK(items == 2, "never reached");
    EXPECT_DEATH(FERROWIN_CHECK(items == 3, "each item is counted once"),
                 "check failed: items == 3 \\(each item is counted once\\)");
}

TEST(ChecksDeathTest, TheMainThreadCheckStopsAnotherThread) {
    EXPECT_TRUE(checks::onMainThread());
    FERROWIN_CHECK_MAIN_THREAD();
    bool elsewhere = true;
    std::thread([&elsewhere] { elsewhere = checks::onMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_DEATH(std::thread([] { FERROWIN_CHECK_MAIN_THREAD(); }).join(),
                 "used on the main thread only");
}

} // namespace
} // namespace ferrowin
