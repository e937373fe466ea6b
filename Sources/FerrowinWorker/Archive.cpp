/*
 * Builds or unpacks an archive by driving a separate supervisor process over two pipes, while the
 * transfer engine takes care of staging and publication. A session grants the output folder and
 * then the sources one at a time, each acknowledged before the next, and lets the parser start
 * only after the engine's proof of the inputs. It then turns progress replies into job events
 * until the supervisor reports completion and exits with status 0. How a session is torn down
 * depends on whether the parser was authorized and whether a final reply arrived.
 */
#include "FerrowinWorker/Archive.hpp"

#include "Archive/ArchiveAccess.hpp"
#include "Archive/ArchiveDiagnostics.hpp"
#include "Archive/ArchiveIsolation.hpp"
#include "Archive/ArchiveResourcePolicy.hpp"
#include "Archive/ArchiveWorkerContract.hpp"
#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/TransferOptions.hpp"
#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/UserFolders/StateFolder.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Selection/FileSelection.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace ferrowin {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;
using ReplyKind = ArchiveWorkerReply::Kind;

std::string folderOf(const std::string& path) {
    return PathText::deletingLastComponent(path);
}

// Resolves symbolic links and needs an existing path; the result is empty when any component
// cannot be resolved.
std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

// Both ends are close-on-exec, so a child gets only the ends that its spawn request names.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw ServiceError("Cannot protect the archive helper channel.");
        read = UniqueFd(ends[0]);
        write = UniqueFd(ends[1]);
    }
};

// One session with the archive supervisor, from its launch to its end.
class ArchiveSession {
public:
    // Keeps references, so the job, the identity and the output must outlive the session.
    ArchiveSession(const Job& job, const ArchiveLaunchIdentity& identity, WorkerOutput& output)
        : job_(job), identity_(identity), output_(output) {}

    ~ArchiveSession() { tearDown(); }

    // `output`: the one item the helpers write, inside the job's private staging folder;
    // `awaitInputs` holds the parser back until the inputs' proof has passed.
    void build(const std::string& output, const std::function<void()>& awaitInputs) {
        // This process must lead its own process group: the parser is later required to be in the
        // group with this pid, and tearDown may kill that whole group.
        if (job_.sources.empty() || ::getpgrp() != ::getpid())
            throw ServiceError("The archive source folder is unavailable.");
        const auto parent = realPath(folderOf(job_.sources.front()));
        if (!parent)
            throw ServiceError("The archive source folder is unavailable.");
        const bool extract = job_.kind == OperationKind::extract;
        ArchiveTaskHeader header;
        header.kind =
            extract ? ArchiveTaskHeader::Kind::extract : ArchiveTaskHeader::Kind::compress;
        header.format = job_.archiveFormat.value_or(ArchiveFormat::zip);
        header.sourceCount = std::int64_t(job_.sources.size());
        header.parent = *parent;
        header.output = ArchiveCapabilityBroker::prepare(folderOf(output), true, false);
        // "/stage/out.zip" gives "out.zip"; the folder part travels separately, as the output
        // capability.
        header.outputName = output.substr(output.rfind('/') + 1);
        header.runnerHashes = identity_.runner;
        header.processGroup = std::int32_t(::getpid());
        // Space is measured only for extraction, where it sets the expansion limits; for
        // compression the zero pair is not used.
        const auto available =
            extract ? outputSpace(header.output) : std::pair<std::uint64_t, std::uint64_t>{};
        if (extract)
            header.expansionLimits =
                ArchiveExpansionLimits::standard(available.first, available.second);
        // Checked before the launch, so a bad header costs no process.
        header.validate();

        launch();
        send({1, ArchiveWorkerCommand::Kind::start, header, std::nullopt});
        // Acknowledgements carry the number of inputs accepted so far, so the reply to the start
        // command must say 0.
        if (auto first = reply(); first.kind != ReplyKind::accepted || first.acceptedInputs != 0)
            throw ServiceError("The archive helper did not accept its output capability.");
        for (std::size_t i = 0; i < job_.sources.size(); ++i) {
            // Checked on both sides of preparing the capability, so that a source changed while it
            // is being prepared does not slip between check and grant.
            FileSelection::validateBoundSource(job_.sources[i], job_);
            auto capability = ArchiveCapabilityBroker::prepare(job_.sources[i], false, extract);
            FileSelection::validateBoundSource(job_.sources[i], job_);
            send({1, ArchiveWorkerCommand::Kind::input, std::nullopt, std::move(capability)});
            // The count must match exactly: the reply to the third source (i = 2) has to say 3.
            if (auto accepted = reply(); accepted.kind != ReplyKind::accepted ||
                                         accepted.acceptedInputs != std::int64_t(i + 1))
                throw ServiceError("The archive helper acknowledged the wrong selection.");
            progress(false);
        }
        send({1, ArchiveWorkerCommand::Kind::run, std::nullopt, std::nullopt});
        const auto ready = reply();
        // The reported parser must already be in this process's group, or killing the group in
        // tearDown would miss it.
        if (ready.kind != ReplyKind::ready || !ready.processIdentifier ||
            ::getpgid(*ready.processIdentifier) != ::getpid())
            throw ServiceError("The archive parser did not join the owned worker group.");
        runner_ = *ready.processIdentifier;
        ArchiveResourcePolicy::requireOwnedParser(runner_, supervisor_->pid(), ::getpid());
        // Must stay before the authorize command: if the proof throws, the parser has not been let
        // loose and tearDown only has to end the supervisor.
        awaitInputs();
        output_.outputAcknowledged(WorkerEvent(EventKind::archiveReady));
        send({1, ArchiveWorkerCommand::Kind::authorize, std::nullopt, std::nullopt});
        // From here on the parser may be writing to the staging folder, so an end without a final
        // reply makes tearDown kill the group.
        authorized_ = true;
        try {
            runLoop();
        } catch (const std::exception& error) {
            // The group ends with this process (tearDown): the reason goes out first, or all the
            // user would read is that the worker stopped.
            if (!terminal_)
                output_.output(WorkerEvent::error(error.what()));
            // Unwinding runs tearDown. Without a final reply this process ends there; after an
            // error reply from the supervisor the exception travels on to the caller, which is why
            // it was not sent above.
            throw;
        }
    }

private:
    // The bytes available on the output volume and the volume's size.
    static std::pair<std::uint64_t, std::uint64_t> outputSpace(const ArchiveCapability& output) {
        // The identity is compared on the opened descriptor, so the figures below belong to the
        // folder the capability names even if the path has since come to mean another one.
        const UniqueFd folder(
            ::open(output.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            throw ServiceError("Cannot open the extraction output grant.");
        struct stat status {};
        struct statvfs space {};
        if (::fstat(folder.get(), &status) != 0 ||
            platform::identityString(status) != output.identity ||
            ::fstatvfs(folder.get(), &space) != 0 || space.f_frsize == 0)
            throw ServiceError(
                "Cannot determine available extraction space for the selected output.");
        const auto bytesOf = [&](std::uint64_t blocks) {
            std::uint64_t bytes = 0;
            // 1000 blocks of 4096 bytes are 4096000 bytes; a product beyond 64 bits becomes the
            // largest value instead of wrapping to a small one.
            if (__builtin_mul_overflow(blocks, std::uint64_t(space.f_frsize), &bytes))
                bytes = UINT64_MAX;
            return bytes;
        };
        // f_bavail counts the blocks open to unprivileged users, leaving out those reserved for
        // root.
        return {bytesOf(space.f_bavail), bytesOf(space.f_blocks)};
    }

    // The spawn request holds bare descriptor numbers, so the executable and the pipe ends have to
    // stay open until the launch has returned.
    void launch() {
        const std::string path =
            ArchiveIsolation::executableFolder() + "/" + ArchiveIsolation::supervisorName;
        const UniqueFd executable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        platform::SpawnRequest request;
        request.executable = executable.get();
        request.name = ArchiveIsolation::supervisorName;
        request.environment = ChildEnvironment::system();
        request.standardInput = commands_.read.get();
        request.standardOutput = replies_.write.get();
        request.standardError = diagnostics_.writeDescriptor();
        WorkerLaunchPolicy::make(identity_.helper).apply(request);
        bootstrap_.emplace(identity_.helper);
        output_.outputAcknowledged(WorkerEvent(EventKind::archiveStarting));
        supervisor_ = bootstrap_->launch(std::move(request));
        // The child's ends are closed here once it has its own. If this process kept the write end
        // of the replies, a dead supervisor would never show as end of file.
        commands_.read.reset();
        replies_.write.reset();
        diagnostics_.closeWriteDescriptor();
        reader_.emplace(replies_.read.get());
        lastProgress_ = Clock::now();
    }

    void send(const ArchiveWorkerCommand& command) {
        ArchiveWorkerContract::write(commands_.write.get(), command,
                                     ArchiveWorkerContract::maximumCommandBytes);
    }

    // Replies are read only here, so the supervisor's memory is checked with each one and an error
    // reply becomes an exception. terminal_ is set before that throw: the supervisor has ended the
    // session itself, so tearDown need not kill the group.
    ArchiveWorkerReply reply() {
        auto value = ArchiveWorkerContract::readReply(*reader_);
        ArchiveResourcePolicy::checkMemory(supervisor_->pid());
        if (value.kind == ReplyKind::error) {
            terminal_ = true;
            throw ServiceError(value.message && !value.message->empty() ? *value.message
                                                                        : "Archive helper failed");
        }
        return value;
    }

    // Sends at most one event per 500 ms unless forced. After an event at 0 ms, calls at 200 and
    // 400 ms are dropped and one at 500 ms goes out. The job state is set to running on the
    // event's copy alone.
    void progress(bool force) {
        if (!force && Clock::now() - lastProgress_ < std::chrono::milliseconds(500))
            return;
        lastProgress_ = Clock::now();
        WorkerEvent event = WorkerEvent::progress(job_);
        event.job->state = JobState::running;
        output_.output(event);
    }

    // The first round forces a progress event; later ones are throttled, with one reply read per
    // round.
    void runLoop() {
        for (bool first = true;; first = false) {
            progress(first);
            const auto value = reply();
            if (value.kind == ReplyKind::complete) {
                terminal_ = true;
                // Closing the command pipe gives the supervisor end of file on its input before
                // its exit is awaited.
                commands_.write.reset();
                if (!exitedCleanly()) {
                    // Taken back because a completion without a clean exit proves nothing: the
                    // failure then gets reported by build, and tearDown kills the group.
                    terminal_ = false;
                    throw ServiceError("The archive helper did not finish cleanly.");
                }
                return;
            }
            // Progress must name the parser recorded when it became ready; another process or
            // another kind of reply ends the session.
            if (value.kind != ReplyKind::progress || value.processIdentifier != runner_)
                throw ServiceError("The archive helper sent an unsolicited status.");
            ArchiveResourcePolicy::checkParserMemory(runner_, supervisor_->pid());
        }
    }

    // Whether the supervisor exits with status 0 within 0.5 s.
    bool exitedCleanly() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            siginfo_t info{};
            // WNOWAIT leaves the exit status in place, so the supervisor can still be reaped in
            // tearDown. With WNOHANG, waitid also returns 0 when nothing has ended, and only a
            // zero si_pid tells the two apart.
            if (::waitid(P_PIDFD, id_t(supervisor_->pidfd()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid != 0)
                return info.si_code == CLD_EXITED && info.si_status == 0;
            if (Clock::now() >= deadline)
                return false;
            waitForSupervisor(deadline);
        }
    }

    // Sleeps until the supervisor ends or `deadline` passes, whichever comes first.
    void waitForSupervisor(Clock::time_point deadline) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A pidfd becomes readable when its process ends. The wait is at least 1 ms: with 0.4 ms
        // left the cast gives 0, which would make the caller spin, and a negative value would make
        // poll wait without limit.
        pollfd watched{supervisor_->pidfd(), POLLIN, 0};
        (void)::poll(&watched, 1, int(std::max<std::int64_t>(1, left.count())));
    }

    // True only when waitid succeeds and reports no exit, so an error counts as not running and
    // cannot hold up tearDown.
    bool running() const {
        siginfo_t info{};
        return supervisor_ && !supervisor_->reaped() &&
               ::waitid(P_PIDFD, id_t(supervisor_->pidfd()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                   0 &&
               info.si_pid == 0;
    }

    void tearDown() noexcept {
        if (supervisor_ && running()) {
            // The supervisor gets up to half a second to end after this signal; stronger means
            // follow below.
            supervisor_->signal(SIGUSR1);
            const auto deadline = Clock::now() + std::chrono::milliseconds(500);
            while (running() && Clock::now() < deadline)
                waitForSupervisor(deadline);
        }
        // A parser may still be running in this group: nothing it left may be trusted.
        if (authorized_ && !terminal_ && supervisor_) {
            ::kill(0, SIGKILL);
            // Normally not reached, as the signal goes to this process too. If it is, leaving at
            // once skips the remaining destructors and keeps the engine from publishing the item.
            _exit(1);
        }
        // Reached when the parser was never authorized or a final reply came, so only the
        // supervisor is left to end. It is also reaped here if it has already exited; the signal
        // then has no effect.
        if (supervisor_ && !supervisor_->reaped()) {
            supervisor_->signal(SIGKILL);
            supervisor_->wait();
        }
        if (bootstrap_)
            bootstrap_->stop();
        diagnostics_.finish();
    }

    const Job& job_;
    const ArchiveLaunchIdentity& identity_;
    WorkerOutput& output_;
    Pipe commands_;
    Pipe replies_;
    ArchiveDiagnostics diagnostics_;
    std::optional<WorkerBootstrap> bootstrap_;
    std::optional<platform::ChildProcess> supervisor_;
    // Reads from the descriptor that replies_ owns, so it is declared after it and destroyed
    // before it.
    std::optional<WorkerFrameReader> reader_;
    Clock::time_point lastProgress_ = Clock::now();
    // The parser's process id, 0 until the supervisor reports it ready.
    pid_t runner_ = 0;
    bool authorized_ = false;
    // Set once the supervisor has sent an error or completion reply; cleared again if it then
    // fails to exit cleanly.
    bool terminal_ = false;
};

// Uses lstat, so a symbolic link is judged as itself and not by its target. Identities are
// optional, both as a whole and per source; where one is missing, only existence is checked.
void checkInputs(const Job& job) {
    for (const auto& source : job.sources) {
        struct stat status {};
        if (::lstat(source.c_str(), &status) != 0)
            throw ServiceError("The selected archive input is unavailable: " + source);
        if (job.sourceIdentities) {
            const auto expected = job.sourceIdentities->find(source);
            if (expected != job.sourceIdentities->end() &&
                expected->second != platform::entryIdentityString(status))
                throw ServiceError("The selected archive input was replaced before the tool "
                                   "started. Items have been kept.\nItem: " +
                                   source);
        }
    }
}

} // namespace

// The staging folder, its records and the publication are the transfer engine's; the build step
// is one session with the archive helpers.
void runArchive(const Job& job, const std::optional<ArchiveLaunchIdentity>& identity,
                WorkerOutput& output, const ConflictResolver& resolve) {
    // Has to come first, since the identity is dereferenced below without another test.
    ArchiveIsolation::requireLaunchIdentity(identity);
    ConflictResolver answer = resolve;
    // Without a resolver a conflict cancels the job, so nothing is overwritten unasked.
    if (!answer)
        answer = [](const Conflict&) -> ConflictReply { throw ServiceError("Conflict cancelled"); };
    NativeTransfer engine(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        std::move(answer), transferOptions());
    // The inputs are checked right before the helpers start. The session is local to this
    // callback, so its tearDown has finished before the engine regains control of the item.
    engine.runArtifact([&](const std::string& item, const std::function<void()>& awaitInputs) {
        checkInputs(job);
        ArchiveSession session(job, *identity, output);
        session.build(item, awaitInputs);
    });
}

} // namespace ferrowin
