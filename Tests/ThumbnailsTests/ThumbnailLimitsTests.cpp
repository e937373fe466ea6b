// The helper's own limits: its request frame, read from a descriptor, and the resource limits it
// lowers, each capped by the hard limit already in force (run in forked children).

#include "Model/ServiceError.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "ThumbnailSources/ThumbnailResourcePolicy.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace ferrowin {
namespace {

// The error text of reading one request from a pipe holding `bytes`; empty on success.
std::string readFailure(const std::string& bytes) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "pipe failed";
    std::thread writer([&] {
        (void)!::write(pipe[1], bytes.data(), bytes.size());
        ::close(pipe[1]);
    });
    std::string failure;
    try {
        ThumbnailWorkerContract::readRequest(pipe[0]);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    writer.join();
    ::close(pipe[0]);
    return failure;
}

TEST(ThumbnailRequestFrame, IsReadUnderItsLimit) {
    auto request = WorkerRequest::make(Service::icon, "/a.png");
    const std::string frame = Wire::encode(request, Wire::maxFrame);
    EXPECT_EQ(readFailure(frame), "");
    EXPECT_EQ(readFailure(""), "Missing worker request");

    request.paths = std::vector<std::string>{std::string(0x40000, 'p')};
    EXPECT_NE(readFailure(Wire::encode(request, Wire::maxFrame)), "");
}

// The limits `apply` leaves after the hard limits were set to `hard` (RLIM_INFINITY keeps them).
rlimit afterApplying(int resource, rlim_t hard) {
    int pipe[2];
    rlimit result{};
    if (::pipe(pipe) != 0)
        return result;
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit current{};
        ::getrlimit(resource, &current);
        if (hard != RLIM_INFINITY) {
            current = {std::min(current.rlim_cur, hard), hard};
            ::setrlimit(resource, &current);
        }
        try {
            ThumbnailResourcePolicy::apply();
        } catch (const std::exception&) {
            ::_exit(1);
        }
        ::getrlimit(resource, &current);
        (void)!::write(pipe[1], &current, sizeof current);
        ::_exit(0);
    }
    ::close(pipe[1]);
    (void)!::read(pipe[0], &result, sizeof result);
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

TEST(ThumbnailResourceLimits, AreLoweredWithinTheHardLimits) {
    struct Case {
        int resource;
        rlim_t hard;
        rlim_t soft;
        rlim_t expectedHard;
    };
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    const std::vector<Case> cases{
        {RLIMIT_CPU, cpu.rlim_max, std::min<rlim_t>(cpu.rlim_max, 10),
         std::min<rlim_t>(cpu.rlim_max, 11)},
        {RLIMIT_CPU, 5, 5, 5},
        {RLIMIT_NOFILE, 100, 100, 100},
        {RLIMIT_CORE, RLIM_INFINITY, 0, 0},
        {RLIMIT_FSIZE, RLIM_INFINITY, 0x4000000, 0x4000000},
    };
    for (const auto& c : cases) {
        const rlimit limits = afterApplying(c.resource, c.hard);
        EXPECT_EQ(limits.rlim_cur, c.soft) << c.resource << " " << c.hard;
        EXPECT_EQ(limits.rlim_max, c.expectedHard) << c.resource << " " << c.hard;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max >= 256) {
        EXPECT_EQ(afterApplying(RLIMIT_NOFILE, RLIM_INFINITY).rlim_max, 256u);
    }
    // The process limit counts threads on Linux: it stays where it was.
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    EXPECT_EQ(afterApplying(RLIMIT_NPROC, RLIM_INFINITY).rlim_max, processes.rlim_max);
    EXPECT_EQ(ThumbnailResourcePolicy::footprintBudget({}), 0x20000000u);
    EXPECT_EQ(ThumbnailResourcePolicy::footprintBudget({{"FERROWIN_FOOTPRINT", "1"}}), 0x20000000u);
}

// Under its limits the helper still starts threads, also for a user who is not root, whose
// threads the kernel counts against the process limit.
TEST(ThumbnailResourceLimits, LeaveThreadsPossible) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            ThumbnailResourcePolicy::apply();
            bool ran = false;
            std::thread([&] { ran = true; }).join();
            ::_exit(ran ? 0 : 2);
        } catch (const std::exception&) {
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace ferrowin
