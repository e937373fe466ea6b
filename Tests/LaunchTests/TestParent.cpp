// ferrowin-test-parent: a parent for the launch tests, named in the test tree's proofs.
//
//   launch HELPER POLICY [--flip-nonce] [--orphan] [--print-pid]
//       Launches HELPER under the hashes of the identity list POLICY with this process's own
//       standard streams, answers its handshake and exits with its status. --flip-nonce
//       answers with one nonce byte changed; --orphan stops the helper, prints its pid and
//       leaves it; --print-pid writes "pid N" to standard error after the launch.
//   reaper HELPER POLICY
//       In a new pid namespace, lets a parent launch HELPER and go before the helper checks;
//       exits with the helper's status, or 125 when no namespace can be made.
//   load-policy
//       Loads the running application's policy and prints how many worker hashes it has, or
//       the error.

#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Platform/Bootstrap/AuthChannel.hpp"
#include "Platform/Process/Spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

bool hasFlag(int argc, char** argv, const char* flag) {
    return std::any_of(argv, argv + argc, [&](const char* a) { return std::strcmp(a, flag) == 0; });
}

WorkerLaunchPolicy readPolicy(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    return WorkerLaunchPolicy::make(WorkerLaunchPolicy::decodePropertyList(bytes).hashes);
}

platform::SpawnRequest helperRequest(int executable, const WorkerLaunchPolicy& policy) {
    platform::SpawnRequest request;
    request.executable = executable;
    request.name = "FerrowinWorker";
    request.environment = ChildEnvironment::worker({}, {});
    request.standardInput = STDIN_FILENO;
    request.standardOutput = STDOUT_FILENO;
    request.standardError = STDERR_FILENO;
    policy.apply(request);
    return request;
}

// A parent that answers the nonce with its first body byte changed.
platform::ChildProcess launchWithFlippedNonce(platform::SpawnRequest request) {
    auto channel = platform::makeAuthChannel();
    (*request.environment)[WorkerBootstrap::slotVariable] =
        std::to_string(platform::firstInheritedSlot);
    request.inherited.push_back({channel.child.get(), platform::firstInheritedSlot});
    platform::ChildProcess child = platform::spawn(request);
    channel.child.reset();
    if (auto message = platform::receiveAuthMessage(channel.parent.get(), 10000);
        message && message->size == 40) {
        std::vector<std::uint8_t> answer(message->bytes.begin(), message->bytes.begin() + 40);
        const std::uint32_t bits = 0x12, id = 0x54514152;
        std::memcpy(answer.data(), &bits, 4);
        std::memcpy(answer.data() + 20, &id, 4);
        answer[24] ^= 0x01;
        platform::sendAuthMessage(channel.parent.get(), answer, 250);
    }
    return child;
}

int launch(int argc, char** argv) {
    const WorkerLaunchPolicy policy = readPolicy(argv[3]);
    platform::UniqueFd executable(open(argv[2], O_RDONLY | O_CLOEXEC));
    if (!executable) {
        std::perror(argv[2]);
        return 2;
    }
    auto request = helperRequest(executable.get(), policy);
    WorkerBootstrap bootstrap(policy.hashes);
    platform::ChildProcess child = hasFlag(argc, argv, "--flip-nonce")
                                       ? launchWithFlippedNonce(std::move(request))
                                       : bootstrap.launch(std::move(request));
    if (hasFlag(argc, argv, "--orphan")) {
        child.signal(SIGSTOP);
        std::printf("%d\n", child.pid());
        std::fflush(stdout);
        _exit(0); // leaves the helper behind, stopped, without its parent
    }
    if (hasFlag(argc, argv, "--print-pid"))
        std::fprintf(stderr, "pid %d\n", child.pid());
    return child.wait();
}

// Pid 1 of a new namespace, so that the orphaned helper's parent id reads 1.
int reaper(char** argv) {
    if (unshare(CLONE_NEWPID) != 0)
        return 125;
    const pid_t init = fork();
    if (init < 0)
        return 125;
    if (init > 0) {
        int status = 0;
        waitpid(init, &status, 0);
        // Nothing more may start here: new processes of this one would join the namespace
        // that has just ended (the leak checker's at exit too).
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // This namespace's own /proc, so that the pids it shows are the ones its processes see.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(125);
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0)
        _exit(2);
    platform::UniqueFd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    platform::SpawnRequest parent;
    parent.executable = self.get();
    parent.name = "ferrowin-test-parent";
    parent.arguments = {"launch", argv[2], argv[3], "--orphan"};
    parent.standardOutput = pipe[1];
    parent.standardError = STDERR_FILENO;
    platform::ChildProcess launcher = platform::spawn(parent);
    close(pipe[1]);
    char text[32] = {};
    const ssize_t got = read(pipe[0], text, sizeof text - 1);
    launcher.wait();
    const pid_t helper = got > 0 ? std::atoi(text) : 0;
    if (helper <= 0)
        _exit(2);
    kill(helper, SIGCONT);
    int status = 0;
    waitpid(helper, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int loadPolicy() {
    try {
        const auto policy = WorkerLaunchPolicy::loadRunningApp();
        std::printf("loaded %zu worker hashes\n", policy->hashes.size());
        return 0;
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
}

} // namespace
} // namespace ferrowin

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "launch" && argc >= 4)
            return ferrowin::launch(argc, argv);
        if (command == "reaper" && argc >= 4)
            return ferrowin::reaper(argv);
        if (command == "load-policy")
            return ferrowin::loadPolicy();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferrowin-test-parent: %s\n", error.what());
        return 3;
    }
    std::fprintf(stderr, "usage: ferrowin-test-parent launch|reaper HELPER POLICY [flags] | "
                         "load-policy\n");
    return 2;
}
