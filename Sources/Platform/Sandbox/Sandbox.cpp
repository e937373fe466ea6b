#include "Sandbox.hpp"

#include "Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

// Newer than the C library's headers; the kernel reports whether it knows it.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace ferrowin::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

int landlockVersion() {
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : int(version);
}

// Every right that changes the file system, as far as this kernel knows them.
std::uint64_t changingRights(int version) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                           LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                           LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                           LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                           LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (version >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

constexpr std::uint64_t readingRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t fileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                     LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

UniqueFd ruleset(std::uint64_t handled) {
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled;
    UniqueFd fd(int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (!fd)
        fail(errno, "landlock_create_ruleset");
    return fd;
}

// Grants `rights` beneath an existing path; a regular file takes only the rights files have.
bool allow(int rules, const std::string& path, std::uint64_t rights) {
    const UniqueFd anchor(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!anchor)
        return false;
    struct stat status {};
    if (::fstat(anchor.get(), &status) != 0)
        fail(errno, "fstat");
    if (!S_ISDIR(status.st_mode))
        rights &= fileRights;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = anchor.get();
    if (::syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
        fail(errno, "landlock_add_rule");
    return true;
}

void enforce(int rules) {
    if (::syscall(SYS_landlock_restrict_self, rules, 0) != 0)
        fail(errno, "landlock_restrict_self");
}

// Refused with EPERM: new processes (a clone without CLONE_THREAD) and socket pairs, program
// execution, sockets and tracing, the first two unless allowed. clone3 answers ENOSYS, so that
// the C library falls back to clone, whose flags the filter can read.
void installFilter(bool allowProcesses = false, bool allowExecution = false) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        fail(ENOMEM, "seccomp_init");
    const auto refuse = [&](int call) {
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    };
    int result = 0;
    for (const int call : {SCMP_SYS(socket), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                           SCMP_SYS(process_vm_writev)})
        if (result == 0)
            result = refuse(call);
    // A process that starts helpers lends each one end of a private socket pair.
    if (!allowProcesses && result == 0)
        result = refuse(SCMP_SYS(socketpair));
    if (!allowExecution)
        for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat)})
            if (result == 0)
                result = refuse(call);
    if (!allowProcesses) {
        for (const int call : {SCMP_SYS(fork), SCMP_SYS(vfork)})
            if (result == 0)
                result = refuse(call);
        if (result == 0)
            result = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                      SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    }
    if (result == 0)
        result = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (result == 0)
        result = seccomp_load(filter);
    seccomp_release(filter);
    if (result != 0)
        fail(-result, "seccomp");
}

bool statusLine(const std::string& key, const std::string& value) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1).find(value) != std::string::npos;
    return false;
}

} // namespace

void confineProcess(const std::optional<std::string>& writable) {
    if (landlockVersion() < 1)
        fail(ENOSYS, "Landlock");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(errno, "PR_SET_NO_NEW_PRIVS");
    restrictChanges(writable ? std::vector<std::string>{*writable} : std::vector<std::string>{},
                    {});
    installFilter();
}

void restrictReading(const std::vector<std::string>& readable) {
    const UniqueFd rules = ruleset(readingRights);
    for (const auto& path : readable)
        allow(rules.get(), path, readingRights);
    enforce(rules.get());
}

void restrictSystemCalls(bool allowProcesses, bool allowExecution) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(errno, "PR_SET_NO_NEW_PRIVS");
    installFilter(allowProcesses, allowExecution);
}

void restrictChanges(const std::vector<std::string>& writable,
                     const std::vector<std::string>& executable) {
    const int version = landlockVersion();
    if (version < 1)
        fail(ENOSYS, "Landlock");
    const std::uint64_t handled = changingRights(version);
    const UniqueFd rules = ruleset(handled);
    for (const auto& path : writable)
        allow(rules.get(), path, handled & ~LANDLOCK_ACCESS_FS_EXECUTE);
    for (const auto& path : executable)
        allow(rules.get(), path, LANDLOCK_ACCESS_FS_EXECUTE);
    enforce(rules.get());
}

bool runsConfined(const std::string& probeFolder) {
    if (!statusLine("NoNewPrivs", "1") || !statusLine("Seccomp", "2"))
        return false;
    const std::string probe = probeFolder + "/.ferrowin-confinement-probe";
    const UniqueFd created(
        ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created) {
        ::unlink(probe.c_str());
        return false;
    }
    return errno == EACCES;
}

} // namespace ferrowin::platform
