#include "Platform/Sandbox/Sandbox.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Sandbox/DomainFollower.hpp"
#include "Platform/Sandbox/SystemCallFilter.hpp"
#include "Platform/Sandbox/ThreadProbe.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <system_error>

// Newer than the C library's headers; the kernel reports whether it knows them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif

namespace ferrowin::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

int initialCeiling() {
#ifdef FERROWIN_SANITIZED
    if (const char* forced = std::getenv(testLandlockVersionVariable); forced && *forced)
        return std::atoi(forced);
#endif
    return 1 << 30;
}

std::atomic<int> landlockCeiling{initialCeiling()};

// The ruleset attribute as the kernel reads it; it passes only as much as its version knows.
struct RulesetAttributes {
    std::uint64_t handledFileSystem = 0;
    std::uint64_t handledNetwork = 0;
    std::uint64_t scoped = 0;
};

// Every right that changes the file system, as far as this kernel knows them.
std::uint64_t changingRights(int version) {
    std::uint64_t rights =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
        LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
        LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (version >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

constexpr std::uint64_t readingRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t fileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                     LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

// Changes also refuse TCP ports (version 4), and signals and abstract sockets that would leave
// the domain (version 6).
UniqueFd ruleset(std::uint64_t handled, bool scoped = false) {
    const int version = landlockVersion();
    RulesetAttributes attributes;
    attributes.handledFileSystem = handled;
    std::size_t size = sizeof attributes.handledFileSystem;
    if (scoped && version >= 4) {
        attributes.handledNetwork = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size += sizeof attributes.handledNetwork;
    }
    if (scoped && version >= 6) {
        attributes.scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
        size += sizeof attributes.scoped;
    }
    UniqueFd fd(int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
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

// On every thread: a thread already running when the domain comes would not be bound by it.
void enforce(int rules) {
    sandbox::onEveryThread([rules] {
        if (::syscall(SYS_landlock_restrict_self, rules, 0) != 0)
            fail(errno, "landlock_restrict_self");
    });
    sandbox::probeEveryThread();
}

void requireNoNewPrivileges() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(errno, "PR_SET_NO_NEW_PRIVS");
}

} // namespace

int landlockVersion() {
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : std::min(int(version), landlockCeiling.load());
}

void dropCapabilities() {
    sandbox::onEveryThread(&sandbox::dropCapabilities);
}

void limitLandlockVersion(int version) {
    landlockCeiling = version;
}

void confineProcess(const std::optional<std::string>& writable) {
    if (landlockVersion() < 1)
        fail(ENOSYS, "Landlock");
    dropCapabilities();
    requireNoNewPrivileges();
    restrictChanges(writable ? std::vector<std::string>{*writable} : std::vector<std::string>{},
                    {});
    sandbox::installFilter(SystemCalls::reading, landlockVersion() < 3);
}

// Every domain refuses linking and renaming across folders where it does not grant REFER,
// whether it handles that right or not; this one grants it wherever it lets reading, so that
// the domain of changes alone decides where such a link or rename may go.
void restrictReading(const std::vector<std::string>& readable) {
    const std::uint64_t handled =
        readingRights | (landlockVersion() >= 2 ? LANDLOCK_ACCESS_FS_REFER : 0);
    const UniqueFd rules = ruleset(handled);
    for (const auto& path : readable)
        allow(rules.get(), path, handled);
    enforce(rules.get());
}

void restrictSystemCalls(SystemCalls calls) {
    requireNoNewPrivileges();
    sandbox::installFilter(calls, landlockVersion() < 3);
}

void keepProcessGroup() {
    sandbox::keepProcessGroup();
}

void restrictChanges(const std::vector<std::string>& writable,
                     const std::vector<std::string>& executable) {
    const int version = landlockVersion();
    if (version < 1)
        fail(ENOSYS, "Landlock");
    const std::uint64_t handled = changingRights(version);
    const UniqueFd rules = ruleset(handled, true);
    for (const auto& path : writable)
        allow(rules.get(), path, handled & ~LANDLOCK_ACCESS_FS_EXECUTE);
    for (const auto& path : executable)
        allow(rules.get(), path, LANDLOCK_ACCESS_FS_EXECUTE);
    enforce(rules.get());
}

void limitAddressSpace(std::uint64_t bytes) {
#ifdef FERROWIN_SANITIZED
    // A sanitizer reserves terabytes of shadow memory before main; the limit counts from there.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            bytes += std::stoull(line.substr(7)) * 1024;
#endif
    rlimit current{};
    if (::getrlimit(RLIMIT_AS, &current) != 0)
        fail(errno, "getrlimit");
    const rlim_t wanted = std::min<rlim_t>(bytes, current.rlim_max);
    const rlimit value{wanted, wanted};
    if (::setrlimit(RLIMIT_AS, &value) != 0)
        fail(errno, "setrlimit");
}

ConfinementState confinementState() {
    const int noNewPrivileges = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    if (noNewPrivileges < 0)
        fail(errno, "PR_GET_NO_NEW_PRIVS");
    // 2 under a filter; 0, or EINVAL on a kernel without seccomp, otherwise.
    const int seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
    if (seccomp < 0 && errno != EINVAL)
        fail(errno, "PR_GET_SECCOMP");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        fail(errno, "capget");
    return {noNewPrivileges == 1, seccomp == 2, data[0].effective == 0 && data[1].effective == 0};
}

bool runsConfined(const std::string& probeFolder) {
    ConfinementState state;
    try {
        state = confinementState();
    } catch (const std::system_error&) {
        return false;
    }
    if (!state.noNewPrivileges || !state.filtered || !state.noCapabilities)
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
