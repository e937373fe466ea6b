// The archive supervisor: between the general worker and the archive runner. It proves its
// confinement and its parent, takes the task and its capabilities, builds the runner's plan,
// starts the runner under its launch constraint in the worker's process group, relays its
// readiness and the worker's authorization, watches it and ends with one reply.

#include "Archive/ArchiveAccess.hpp"
#include "Archive/ArchiveDiagnostics.hpp"
#include "Archive/ArchiveIsolation.hpp"
#include "Archive/ArchiveResourcePolicy.hpp"
#include "Archive/ArchiveRunnerPlan.hpp"
#include "Archive/ArchiveWorkerContract.hpp"
#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Launch/WorkerParentIdentity.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Process/EndWatch.hpp"
#include "Platform/Process/TetheredChild.hpp"
#include "Platform/Sandbox/DomainFollower.hpp"
#include "Protocol/WorkerFrameReader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#ifdef FERROWIN_SANITIZED
#include <sanitizer/lsan_interface.h>

// The footprint limit counts resident memory, and the sanitizer keeps up to 256 MiB of freed
// blocks resident by default: a small quarantine measures this helper as a user's build runs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace {

using namespace ferrowin;
using Kind = ArchiveWorkerCommand::Kind;

constexpr std::size_t maximumErrorBytes = 65536;

pid_t parentID = 0;
std::mutex runnerLock;
// Tethered: the filter lets this process signal no other, its runner included.
std::optional<platform::TetheredChild> runner;

// Ends the runner and reaps it; the caller holds `runnerLock`.
void endRunner() {
    if (runner && !runner->reaped()) {
        runner->cut();
        runner->wait();
    }
}

// Runs on the end watch's thread, on SIGUSR1 or the parent's exit; never returns. The runner is
// the one process of the group besides this one, and it ends with its tether: the filter lets
// no signal reach the group, which may be the general worker's.
void cancelArchive() {
    {
        const std::lock_guard lock(runnerLock);
        endRunner();
    }
    _exit(1);
}

void reply(const ArchiveWorkerReply& value) {
    ArchiveWorkerContract::write(STDOUT_FILENO, value);
}

// The error text cut to its first 64 KiB, a character cut in two becoming U+FFFD.
std::string cutMessage(std::string text) {
    if (text.size() <= maximumErrorBytes)
        return text;
    std::size_t end = maximumErrorBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    const bool cutCharacter = end < maximumErrorBytes;
    text.resize(end);
    if (cutCharacter)
        text += "\xEF\xBF\xBD";
    return text;
}

// The group the supervisor and its runner stay in from here on.
void joinGroup(const ArchiveTaskHeader& header) {
    if (header.processGroup) {
        const pid_t group = *header.processGroup;
        if (group != parentID || ::getpgid(group) != group || ::setpgid(0, group) != 0 ||
            ::getppid() != group)
            throw ServiceError("The archive worker process group changed.");
    }
    ArchiveIsolation::keepSupervisorGroup();
}

// `toolRan`: the runner became the archive tool. A runner that extracted in-process or refused
// to start reports its own sentence on standard error, which then is the message: no tool ran
// whose name and status would mean anything to the user.
std::string failureMessage(const ArchiveTaskHeader& header, const ArchiveRunnerPlan& plan,
                           bool toolRan, bool exited, int status,
                           const ArchiveDiagnostics::Result& diagnostics) {
    std::string message;
    if (!exited && status == SIGXCPU)
        message = "The archive tool exceeded its CPU limit (" +
                  std::to_string(ArchiveResourcePolicy::maximumCPUSeconds) + " seconds). ";
    const std::string captured = diagnostics.text();
    std::string own = captured;
    while (!own.empty() && own.back() == '\n')
        own.pop_back();
    if (!toolRan && exited && status == 1 && !own.empty()) {
        message += own;
        if (diagnostics.truncated)
            message += "\nAdditional archive diagnostics were omitted.";
        return message;
    }
    message += header.kind == ArchiveTaskHeader::Kind::extract ? "Extraction" : "Compression";
    if (toolRan)
        message += " failed (" + std::string(ArchiveRunnerPlan::name(plan.tool)) + ", exit " +
                   std::to_string(status) + ").";
    else
        message += " failed (exit " + std::to_string(status) + ").";
    if (!captured.empty())
        message += "\n" + captured;
    if (diagnostics.truncated)
        message += "\nAdditional archive diagnostics were omitted.";
    return message;
}

// Sleeps up to `milliseconds`, woken at once when the process behind `pidfd` ends, so that a
// finished runner is noticed without waiting out the poll interval.
void waitForEnd(int pidfd, int milliseconds) {
    pollfd watched{pidfd, POLLIN, 0};
    (void)::poll(&watched, 1, milliseconds);
}

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw ServiceError("The archive helper disconnected.");
        read = platform::UniqueFd(ends[0]);
        write = platform::UniqueFd(ends[1]);
    }
};

// The runner's end, whatever way the task ends after its launch.
struct RunnerCleanup {
    WorkerBootstrap* bootstrap = nullptr;
    ~RunnerCleanup() {
        {
            const std::lock_guard lock(runnerLock);
            endRunner();
            runner.reset();
        }
        if (bootstrap)
            bootstrap->stop();
    }
};

void run() {
    WorkerFrameReader input(STDIN_FILENO);
    auto start = ArchiveWorkerContract::readCommand(input);
    if (start.kind != Kind::start || !start.header || !start.header->runnerHashes)
        throw ServiceError("The archive task has no authenticated runner.");
    const ArchiveTaskHeader header = *start.header;
    joinGroup(header);
    const ArchiveAccess output(header.output, true);
    // From here on nothing can be changed outside the private output folder.
    ArchiveIsolation::restrictSupervisorFiles(output.path());
    reply(ArchiveWorkerReply::accepted(0));

    std::vector<ArchiveAccess> inputs;
    std::set<std::string> seen;
    for (std::int64_t k = 1; k <= header.sourceCount; ++k) {
        auto command = ArchiveWorkerContract::readCommand(input);
        if (command.kind != Kind::input || !command.input ||
            !seen.insert(command.input->path).second)
            throw ServiceError("The archive inputs are invalid or repeated.");
        inputs.emplace_back(*command.input, false);
        ArchiveResourcePolicy::checkSupervisorMemory(::getpid());
        reply(ArchiveWorkerReply::accepted(k));
    }
    std::vector<std::string> readable{output.path(), header.parent};
    for (const auto& access : inputs)
        readable.push_back(access.path());
    ArchiveIsolation::restrictSupervisorReading(readable);

    const auto runCommand = ArchiveWorkerContract::readCommand(input);
    bool unchanged = runCommand.kind == Kind::run && output.valid();
    for (const auto& access : inputs)
        unchanged = unchanged && access.valid();
    if (!unchanged)
        throw ServiceError("The archive selection changed before parsing.");
    std::vector<ArchiveCapability> capabilities;
    for (const auto& access : inputs)
        capabilities.push_back(access.capability());
    const auto plan = ArchiveToolPlan::make(header, capabilities);

    const std::string privateOutput = output.path() + "/" + header.outputName;
    struct stat existing {};
    if (::lstat(privateOutput.c_str(), &existing) == 0 || errno != ENOENT)
        throw ServiceError("The private archive output is already occupied.");
    // The job's staging folder around it is private already; the top folder takes the mode a
    // new folder takes under the umask, or what the archive stores for its "./" member.
    if (header.kind == ArchiveTaskHeader::Kind::extract &&
        ::mkdir(privateOutput.c_str(), 0777) != 0)
        throw ServiceError("Cannot create the private extraction output.");

    Pipe toRunner;
    Pipe fromRunner;
    ArchiveDiagnostics diagnostics;
    // The tool names the items relative to the folder that holds them.
    if (::chdir(header.parent.c_str()) != 0)
        throw ServiceError("The archive source folder is unavailable.");
    const std::string executablePath =
        ArchiveIsolation::executableFolder() + "/" + ArchiveIsolation::runnerName;
    const platform::UniqueFd executable(::open(executablePath.c_str(), O_RDONLY | O_CLOEXEC));
    platform::SpawnRequest request;
    request.executable = executable.get();
    request.name = ArchiveIsolation::runnerName;
    request.environment = ChildEnvironment::system();
    request.standardInput = toRunner.read.get();
    request.standardOutput = fromRunner.write.get();
    request.standardError = diagnostics.writeDescriptor();
    WorkerLaunchPolicy::make(*header.runnerHashes).apply(request);
    WorkerBootstrap bootstrap(*header.runnerHashes);
    RunnerCleanup cleanup{&bootstrap};
    pid_t runnerID = 0;
    {
        const std::lock_guard lock(runnerLock);
        runner.emplace(
            [&bootstrap](platform::SpawnRequest tethered) {
                return bootstrap.launch(std::move(tethered));
            },
            std::move(request));
        runnerID = runner->pid();
    }
    toRunner.read.reset();
    fromRunner.write.reset();
    diagnostics.closeWriteDescriptor();

    ArchiveWorkerContract::write(toRunner.write.get(), plan);
    WorkerFrameReader runnerOutput(fromRunner.read.get());
    std::optional<ArchiveWorkerReply> ready;
    try {
        ready = ArchiveWorkerContract::readReply(runnerOutput);
    } catch (const ServiceError&) {
        // A runner that refused to start said why on its standard error.
        siginfo_t info{};
        ::waitid(P_PIDFD, id_t(runner->pidfd()), &info, WEXITED | WNOWAIT);
        throw ServiceError(failureMessage(header, plan, false, info.si_code == CLD_EXITED,
                                          info.si_status, diagnostics.finish()));
    }
    if (ready->kind != ArchiveWorkerReply::Kind::ready || ready->processIdentifier != runnerID)
        throw ServiceError("The archive runner did not join its owned process group.");
    reply(*ready);

    if (ArchiveWorkerContract::readCommand(input).kind != Kind::authorize)
        throw ServiceError("The filesystem worker did not authorize parsing.");
    ArchiveWorkerCommand authorize;
    authorize.kind = Kind::authorize;
    ArchiveWorkerContract::write(toRunner.write.get(), authorize,
                                 ArchiveWorkerContract::maximumRunnerBytes);
    toRunner.write.reset();

    siginfo_t info{};
    for (;;) {
        info = {};
        if (::waitid(P_PIDFD, id_t(runner->pidfd()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            break;
        ArchiveResourcePolicy::checkSupervisorMemory(::getpid());
        reply(ArchiveWorkerReply::withProcess(ArchiveWorkerReply::Kind::progress, runnerID));
        waitForEnd(runner->pidfd(), 100);
    }
    {
        const std::lock_guard lock(runnerLock);
        runner->wait();
    }
    const auto captured = diagnostics.finish();
    const bool exited = info.si_code == CLD_EXITED;
    if (captured.readError || !exited || info.si_status != 0)
        throw ServiceError(
            failureMessage(header, plan, !plan.extraction, exited, info.si_status, captured));
    bool stillValid = output.valid();
    for (const auto& access : inputs)
        stillValid = stillValid && access.valid();
    if (!stillValid)
        throw ServiceError("The archive selection changed while parsing.");
    reply({1, ArchiveWorkerReply::Kind::complete, std::nullopt, std::nullopt, std::nullopt});
}

[[noreturn]] void refuse(const std::string& message) {
    const std::string line = message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    _exit(77);
}

void startUp() {
    parentID = ::getppid();
#ifdef FERROWIN_SANITIZED
    __lsan_do_leak_check();
#endif
    try {
        // Before the filter, which refuses any change of the address space limit.
        ArchiveResourcePolicy::limitAddressSpace();
        ArchiveIsolation::confineSupervisor();
        ArchiveIsolation::requireSandbox(false);
        const char* gone = "The archive filesystem worker is no longer available.";
        if (parentID < 2 || ::getpgid(parentID) != parentID || ::setpgid(0, parentID) != 0 ||
            ::getppid() != parentID)
            throw ServiceError(gone);
        WorkerParentIdentity::authenticate();
        if (::setpgid(0, 0) != 0 || ::getppid() != parentID)
            throw ServiceError(gone);
    } catch (const std::exception& error) {
        refuse(error.what());
    }
    auto parent = platform::pinProcess(parentID);
    if (!parent || ::getppid() != parentID)
        cancelArchive();
    // It watches from before the domains of files and reading, so its thread follows them.
    platform::startEndWatch(std::move(*parent), platform::claimSignal(SIGUSR1), &cancelArchive,
                            platform::followingSource());
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main() {
    startUp();
    try {
        run();
        return 0;
    } catch (const std::exception& error) {
        {
            const std::lock_guard lock(runnerLock);
            endRunner();
        }
        try {
            reply(ArchiveWorkerReply::error(cutMessage(error.what())));
        } catch (const std::exception&) {
        }
        return 1;
    }
}
