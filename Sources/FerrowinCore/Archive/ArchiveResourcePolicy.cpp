/*
 * Sets the resource limits of the archive processes and checks their memory use and parentage
 * while they run. Limits set here are enforced by the kernel on the calling process, while the
 * footprint checks look at a process by its id at one moment and so have to be called repeatedly
 * to hold it to a limit. Every breach or failed measurement ends in a ServiceError.
 */
#include "Archive/ArchiveResourcePolicy.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/ProcessControl/ProcessControl.hpp"
#include "Platform/Sandbox/Sandbox.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace ferrowin::ArchiveResourcePolicy {
namespace {

// Reads errno, so no other call may come between the failure and this one.
[[noreturn]] void limitFailure() {
    throw ServiceError(std::string("Cannot enforce archive resource limits: ") +
                       std::strerror(errno));
}

// Lowers a limit to the given values, each capped by the hard limit in force: raising a hard
// limit needs a privilege an ordinary user does not have.
void limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0)
        limitFailure();
    // With a hard limit of 256 in force, a request for 1024 sets 256 for both values instead of
    // failing.
    const rlimit value{std::min(soft, current.rlim_max), std::min(hard, current.rlim_max)};
    if (::setrlimit(resource, &value) != 0)
        limitFailure();
}

constexpr const char* memoryMessage = "The archive tool exceeded its memory limit.";

// The parent and group fields of /proc/<pid>/stat, after the command name in parentheses.
std::optional<std::pair<pid_t, pid_t>> parentAndGroup(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself contain spaces and parentheses, so the last ')' is the one that
    // ends it. A process that is gone gives an empty text and so nullopt.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    if (!(fields >> state >> parent >> group))
        return std::nullopt;
    return std::pair{parent, group};
}

} // namespace

void limitAddressSpace() {
    try {
        platform::limitAddressSpace(maximumAddressSpaceBytes);
    } catch (const std::system_error& error) {
        // limitFailure takes its text from errno, which the exception's code replaces here.
        errno = error.code().value();
        limitFailure();
    }
}

void applyToRunner() {
    // Reaching the soft limit sends SIGXCPU, which a process can catch; the hard limit one second
    // later kills it.
    limit(RLIMIT_CPU, maximumCPUSeconds, maximumCPUSeconds + 1);
    limit(RLIMIT_CORE, 0, 0);
    limit(RLIMIT_FSIZE, maximumFileBytes, maximumFileBytes);
    limit(RLIMIT_NOFILE, maximumOpenFiles, maximumOpenFiles);
    limit(RLIMIT_NPROC, 0, 0);
}

std::optional<std::uint64_t> footprint(pid_t process) {
    // Cleared so that a value left by an earlier call is not reported as the cause.
    errno = 0;
    if (const auto bytes = platform::memoryFootprint(process))
        return bytes;
    // Saved before kill can overwrite it; EIO stands in when the measurement set no error.
    const int error = errno != 0 ? errno : EIO;
    // Gone: nothing is left to hold to the limit.
    if (::kill(process, 0) != 0 && errno == ESRCH)
        return std::nullopt;
    errno = error;
    limitFailure();
}

void checkSupervisorMemory(pid_t supervisor) {
    // A process that has already ended counts as 0 and passes.
    if (footprint(supervisor).value_or(0) > maximumFootprintBytes)
        throw ServiceError("The archive supervisor exceeded its memory limit.");
}

void checkMemory(pid_t helper) {
    if (footprint(helper).value_or(0) > maximumFootprintBytes)
        throw ServiceError(memoryMessage);
}

void checkParserMemory(pid_t runner, pid_t supervisor) {
    // Both share one limit, so two footprints that would each pass alone can fail together.
    if (footprint(runner).value_or(0) + footprint(supervisor).value_or(0) > maximumFootprintBytes)
        throw ServiceError(memoryMessage);
}

void requireOwnedParser(pid_t runner, pid_t supervisor, pid_t group) {
    const auto owner = parentAndGroup(runner);
    // A runner whose entry cannot be read fails as well, since its parent and group are then
    // unproved.
    if (!owner || owner->first != supervisor || owner->second != group)
        throw ServiceError("The archive parser's ownership could not be verified.");
}

} // namespace ferrowin::ArchiveResourcePolicy
