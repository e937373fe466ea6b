// The archive runner: the one process of the archive chain that parses archive data or runs an
// archive tool. It proves its confinement, joins its supervisor's group, authenticates it,
// narrows its confinement to its plan, announces itself and waits for the authorization; then it
// becomes the tool or extracts in-process.

#include "FerrowinArchiveRunner/ArchiveDecoder.hpp"
#include "FerrowinArchiveRunner/ArchiveExtractionWriter.hpp"
#include "Model/PathText.hpp"

#include "Archive/ArchiveIsolation.hpp"
#include "Archive/ArchiveResourcePolicy.hpp"
#include "Archive/ArchiveRunnerPlan.hpp"
#include "Archive/ArchiveWorkerContract.hpp"
#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerParentIdentity.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Platform/UserFolders/TemporaryFolder.hpp"
#include "Protocol/WorkerFrameReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifdef FERROWIN_SANITIZED
// The footprint limit counts resident memory, and the sanitizer keeps up to 256 MiB of freed
// blocks resident by default: a small quarantine measures this helper as a user's build runs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
// The leak check needs a tracer, which the filter the runner inherits forbids.
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif

namespace {

using namespace ferrowin;

[[noreturn]] void fail(const std::string& message) {
    const std::string line = message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

void joinSupervisorGroup(pid_t parent) {
    const pid_t group = ::getpgid(parent);
    if (parent < 2 || group < 2 || ::getppid() != parent || ::setpgid(0, group) != 0 ||
        ::getppid() != parent)
        throw ServiceError("The archive supervisor is no longer available.");
}

std::string folderOf(const std::string& path) {
    return PathText::deletingLastComponent(path);
}

// What the plan lets the runner read and change: the private "contents" folder (the archive is
// open already), or the named items in the working folder and the folder of the archive being
// written.
void confineToPlan(const ArchiveRunnerPlan& plan) {
    if (plan.extraction) {
        ArchiveIsolation::confineRunner({plan.extraction->output}, plan.extraction->output, false);
        return;
    }
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        throw ServiceError("The archive supervisor is no longer available.");
    const std::string here = buffer;
    std::vector<std::string> readable{here};
    std::string output;
    bool names = false;
    for (const auto& argument : plan.arguments) {
        if (names)
            readable.push_back(here + "/" + argument.substr(2));
        else if (argument == "--")
            names = true;
        else if (!argument.empty() && argument.front() == '/')
            output = argument;
    }
    if (output.empty())
        throw ServiceError("The archive tool arguments are invalid or too large.");
    readable.push_back(folderOf(output));
    ArchiveIsolation::confineRunner(readable, folderOf(output), true);
}

// `null` was opened before the confinement, which does not let an extraction open it.
void disconnectControlChannel(const platform::UniqueFd& null) {
    if (!null || ::dup2(null.get(), STDIN_FILENO) < 0 || ::dup2(null.get(), STDOUT_FILENO) < 0)
        throw ServiceError("Cannot disconnect the archive control channel.");
}

[[noreturn]] void executeTool(const ArchiveRunnerPlan& plan, const platform::UniqueFd& null) {
    auto environment = ChildEnvironment::system();
    environment["HOME"] = platform::homeFolder();
    environment["TMPDIR"] = platform::userTemporaryFolder().value_or(environment["TMPDIR"]);
    std::vector<std::string> arguments{ArchiveRunnerPlan::path(plan.tool)};
    arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
    std::vector<std::string> variables;
    for (const auto& [key, value] : environment)
        variables.push_back(key + "=" + value);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    disconnectControlChannel(null);
    ::execve(argv.front(), argv.data(), envp.data());
    throw ServiceError(std::string("Cannot execute the archive tool: ") + std::strerror(errno));
}

int start() {
    const pid_t parent = ::getppid();
    ArchiveIsolation::requireSandbox(true);
    joinSupervisorGroup(parent);
    WorkerParentIdentity::authenticate();
    WorkerFrameReader reader(STDIN_FILENO);
    const auto plan = ArchiveWorkerContract::readRunnerPlan(reader);
    const platform::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    platform::UniqueFd input;
    std::optional<ArchiveQuarantineInheritance> marker;
    if (plan.extraction) {
        input = ArchiveExtractionWriter::openInput(*plan.extraction);
        marker.emplace(input.get(), plan.extraction->sourceVersion);
    }
    // libarchive converts names through the locale; the plain C locale would refuse any name
    // that is not ASCII. Loaded before the confinement shuts out its files.
    std::setlocale(LC_ALL, "C.UTF-8");
    confineToPlan(plan);
    // The decompression thread starts inside the confinement, which it shares, and before the
    // process limit, which would refuse it.
    std::optional<ArchiveDecoder> decoder;
    if (plan.extraction)
        decoder.emplace();
    ArchiveResourcePolicy::applyToRunner();
    ArchiveWorkerContract::write(STDOUT_FILENO, ArchiveWorkerReply::withProcess(
                                                    ArchiveWorkerReply::Kind::ready, ::getpid()));
    const auto command = ArchiveWorkerContract::readCommand(reader);
    if (command.kind != ArchiveWorkerCommand::Kind::authorize || ::getppid() != parent)
        throw ServiceError("The archive parser was not authorized.");
    if (!plan.extraction)
        executeTool(plan, null);
    disconnectControlChannel(null);
    ::unsetenv(WorkerBootstrap::slotVariable);
    ArchiveExtractionWriter::run(*plan.extraction, input, *marker, &*decoder);
    return 0;
}

} // namespace

int main() {
    try {
        return start();
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
