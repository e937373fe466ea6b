// The bootstrap handshake's own rules: the requirement text, the slot variable, what the parent
// lends its child, and whose requests it accepts. The full handshake between real processes is
// in ParentIdentityTests.

#include "LaunchSupport.hpp"

#include "Launch/WorkerBootstrap.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Bootstrap/AuthChannel.hpp"
#include "Protocol/CodeHashList.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace ferrowin {
namespace {

const std::string bootstrapError = WorkerBootstrap::bootstrapError;

TEST(WorkerBootstrap, TheRequirementTextNamesEveryHashInLowerCaseHex) {
    const Data ab(std::vector<std::uint8_t>(20, 0xab));
    std::string abs;
    for (int i = 0; i < 20; ++i)
        abs += "ab";
    EXPECT_EQ(WorkerBootstrap::expression({ab}), "cdhash H\"" + abs + "\"");
    const Data zero(std::vector<std::uint8_t>(20, 0));
    EXPECT_EQ(WorkerBootstrap::expression({ab, zero}),
              "cdhash H\"" + abs + "\" or cdhash H\"" + std::string(40, '0') + "\"");
    for (const auto& bad : {std::vector<Data>{}, std::vector<Data>(maximumParentHashes + 1, ab),
                            std::vector<Data>{Data(std::vector<std::uint8_t>(19, 1))}}) {
        try {
            WorkerBootstrap::expression(bad);
            ADD_FAILURE() << "accepted " << bad.size();
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.message(), bootstrapError);
        }
    }
}

// The child side, in a child process whose slot 3 holds one end of a channel: returns the
// error it failed with and whether anything arrived at the other end.
std::pair<std::string, bool> childSide(const char* slotValue, bool socketInSlot = true) {
    auto channel = platform::makeAuthChannel();
    int result[2];
    EXPECT_EQ(pipe2(result, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (socketInSlot)
            dup2(channel.child.get(), 3);
        else
            dup2(result[1], 3);
        if (slotValue)
            setenv(WorkerBootstrap::slotVariable, slotValue, 1);
        else
            unsetenv(WorkerBootstrap::slotVariable);
        std::string message = "succeeded";
        try {
            WorkerBootstrap::authenticate({Data(std::vector<std::uint8_t>(20, 1))}, getppid());
        } catch (const ServiceError& error) {
            message = error.message();
        }
        (void)!write(result[1], message.data(), message.size());
        _exit(0);
    }
    close(result[1]);
    char buffer[256] = {};
    const ssize_t got = read(result[0], buffer, sizeof buffer - 1);
    close(result[0]);
    waitpid(child, nullptr, 0);
    const bool sent = platform::receiveAuthMessage(channel.parent.get(), 0).has_value();
    return {std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), sent};
}

TEST(WorkerBootstrap, AChildWithoutAValidSlotFailsAtOnceWithoutSendingAnything) {
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "2", "6", "-1", "1x", "+", "3 ", "99999999999"}) {
        const auto [message, sent] = childSide(value);
        EXPECT_EQ(message, bootstrapError) << (value ? value : "(absent)");
        EXPECT_FALSE(sent) << (value ? value : "(absent)");
    }
    // A slot that holds something other than the channel.
    EXPECT_EQ(childSide("3", false).first, bootstrapError);
}

TEST(WorkerBootstrap, AChildWhoseParentDoesNotAnswerTheNonceIsRefused) {
    // The request goes out; this process, the parent, never answers and closes its end.
    auto channel = platform::makeAuthChannel();
    const pid_t child = fork();
    if (child == 0) {
        // The parent end goes first: when this process started with descriptor 3 free, the
        // channel may hold it, and closing it after the dup2 would close the slot itself.
        channel.parent.reset();
        dup2(channel.child.get(), 3);
        setenv(WorkerBootstrap::slotVariable, "+3", 1);
        try {
            WorkerBootstrap::authenticate({Data(std::vector<std::uint8_t>(20, 1))}, getppid());
        } catch (const ServiceError&) {
            _exit(77);
        }
        _exit(0);
    }
    channel.child.reset();
    const auto request = platform::receiveAuthMessage(channel.parent.get(), 10000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->size, 40u);
    EXPECT_EQ(request->sender->pid, child);
    channel.parent.reset();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 77);
}

struct Launched {
    platform::ChildProcess child;
    std::string output;
    platform::UniqueFd input; // the shell waits on it, as sh, for as long as the test runs
};

// Launches sh with a bootstrap and returns what it printed about its slot and descriptors.
Launched launchShell(WorkerBootstrap& bootstrap) {
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    platform::UniqueFd readEnd(out[0]), writeEnd(out[1]), inRead(in[0]);
    platform::UniqueFd sh(open("/bin/sh", O_RDONLY | O_CLOEXEC));
    platform::SpawnRequest request;
    request.executable = sh.get();
    request.name = "sh";
    request.arguments = {"-c", "echo \"$TARNQUILL_PARENT_AUTH_SLOT\"; ls /proc/self/fd; read line"};
    request.environment =
        platform::Environment{{"PATH", "/usr/bin:/bin"}, {WorkerBootstrap::slotVariable, "7"}};
    request.standardInput = inRead.get();
    request.standardOutput = writeEnd.get();
    Launched launched{bootstrap.launch(std::move(request)), {}, platform::UniqueFd(in[1])};
    writeEnd.reset();
    char buffer[256];
    for (ssize_t got; (got = read(readEnd.get(), buffer, sizeof buffer)) > 0;) {
        launched.output.append(buffer, static_cast<std::size_t>(got));
        if (launched.output.ends_with("4\n"))
            break;
    }
    return launched;
}

TEST(WorkerBootstrap, TheParentLendsItsChannelAsTheFirstInheritedSlot) {
    WorkerBootstrap bootstrap({testing::codeHash("/bin/sh")});
    auto launched = launchShell(bootstrap);
    // The variable is replaced; the child holds the channel on 3 (4 is the listing's folder).
    EXPECT_EQ(launched.output, "3\n0\n1\n2\n3\n4\n");
}

TEST(WorkerBootstrap, OnlyTheLaunchedChildRunningListedCodeIsAccepted) {
    WorkerBootstrap shells({testing::codeHash("/bin/sh")});
    auto launched = launchShell(shells);
    const pid_t pid = launched.child.pid();
    EXPECT_TRUE(shells.validate({pid, getuid(), getgid()}));
    EXPECT_FALSE(shells.validate({getpid(), getuid(), getgid()}));

    WorkerBootstrap others({Data(std::vector<std::uint8_t>(20, 9))});
    auto other = launchShell(others);
    EXPECT_FALSE(others.validate({other.child.pid(), getuid(), getgid()}));

    shells.stop();
    EXPECT_FALSE(shells.validate({pid, getuid(), getgid()}));
}

} // namespace
} // namespace ferrowin
