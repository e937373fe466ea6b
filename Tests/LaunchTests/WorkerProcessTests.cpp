// The general worker's start-up and shutdown as a real process: refusing a parent it cannot
// authenticate, and ending at once on SIGUSR1 or when its parent goes.

#include "LaunchSupport.hpp"

#include "Launch/WorkerBootstrap.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace ferrowin {
namespace {

TEST(FerrowinWorker, StartedFromAShellWritesOneRefusalLineAndExits77) {
    const auto outcome = testing::run("/bin/sh", {"-c", testing::bundleWorker.string()});
    EXPECT_EQ(outcome.status, 77);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              std::string(testing::refusalPrefix) + WorkerBootstrap::bootstrapError + "\n");
}

// A worker launched by the test parent that has authenticated and now waits for its request,
// with its input held open by this test.
class RunningWorker : public ::testing::Test {
protected:
    void SetUp() override {
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC) | pipe2(out, O_CLOEXEC) | pipe2(err, O_CLOEXEC), 0);
        platform::UniqueFd inRead(in[0]), outWrite(out[1]), errWrite(err[1]);
        input.reset(in[1]);
        output.reset(out[0]);
        errors.reset(err[0]);
        platform::UniqueFd program(open(testing::testParentPath.c_str(), O_RDONLY | O_CLOEXEC));
        platform::SpawnRequest request;
        request.executable = program.get();
        request.name = "ferrowin-test-parent";
        request.arguments = {"launch", testing::bundleWorker.string(),
                             testing::bundlePolicy.string(), "--print-pid"};
        request.standardInput = inRead.get();
        request.standardOutput = outWrite.get();
        request.standardError = errWrite.get();
        parent.emplace(platform::spawn(request));

        std::string line;
        char c;
        while (read(errors.get(), &c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_TRUE(line.starts_with("pid ")) << line;
        worker = std::stoi(line.substr(4));
        waitUntilServing();
    }

    // Serving has begun once SIGUSR1 is blocked for the end watch's signalfd.
    void waitUntilServing() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(worker) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("SigBlk:") &&
                    (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGUSR1 - 1))))
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FAIL() << "the worker did not start serving";
    }

    std::string drain(int fd) const {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    platform::UniqueFd input, output, errors;
    std::optional<platform::ChildProcess> parent;
    pid_t worker = 0;
};

TEST_F(RunningWorker, SIGUSR1EndsItAtOnceWithStatusZeroAndNoFrame) {
    ASSERT_EQ(kill(worker, SIGUSR1), 0);
    EXPECT_EQ(parent->wait(), 0); // the test parent exits with the worker's status
    EXPECT_EQ(drain(output.get()), "");
    EXPECT_EQ(drain(errors.get()), "");
}

TEST_F(RunningWorker, TheLossOfItsParentEndsItWithStatusZero) {
    // This process adopts the orphan, so that its status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    parent->signal(SIGKILL);
    parent->wait();
    int status = 0;
    ASSERT_EQ(waitpid(worker, &status, 0), worker);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(drain(output.get()), "");
}

} // namespace
} // namespace ferrowin
