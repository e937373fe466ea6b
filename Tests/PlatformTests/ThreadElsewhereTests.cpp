#include "Platform/Process/AllowedProcessors.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>

namespace ferrowin::platform {
namespace {

// The creating thread confined to its first two processors for the scope, so that the helper's
// case of two allowed processors is what every machine runs.
class TwoProcessors {
public:
    TwoProcessors() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        CPU_ZERO(&two_);
        for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two_);
                ++found;
            }
        sched_setaffinity(0, sizeof two_, &two_);
    }
    ~TwoProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }

    const cpu_set_t& set() const { return two_; }

private:
    cpu_set_t saved_{};
    cpu_set_t two_{};
};

TEST(ThreadElsewhere, GetsTheCreatorsWholeSetBackAndEndsWithItsScope) {
    if (allowedProcessors() < 2)
        GTEST_SKIP() << "needs two processors";
    const TwoProcessors confined;
    std::atomic<int> runs = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        cpu_set_t inThread;
        CPU_ZERO(&inThread);
        {
            const ThreadElsewhere thread([&] {
                sched_getaffinity(0, sizeof inThread, &inThread);
                ++runs;
            });
        }
        // Joined at the end of its scope, running on either of the creator's processors again.
        EXPECT_EQ(runs.load(), attempt + 1);
        EXPECT_TRUE(CPU_EQUAL(&inThread, &confined.set()));
    }
}

TEST(ThreadElsewhere, WorkThatFailsEndsQuietly) {
    bool reached = false;
    {
        const ThreadElsewhere thread([&] {
            reached = true;
            throw std::runtime_error("hash failed");
        });
    }
    EXPECT_TRUE(reached);
}

} // namespace
} // namespace ferrowin::platform
