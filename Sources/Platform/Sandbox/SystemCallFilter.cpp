#include "Platform/Sandbox/SystemCallFilter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

namespace ferrowin::platform::sandbox {
namespace {

[[noreturn]] void filterFailure(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

using Names = std::initializer_list<const char*>;

// What any helper does: memory, threads, time, reading and writing descriptors it has, reading
// files, waiting, its own limits and group, and narrowing its own confinement further.
constexpr Names everyHelperCalls{"brk",
                                 "mmap",
                                 "munmap",
                                 "mprotect",
                                 "mremap",
                                 "madvise",
                                 "mincore",
                                 "msync",
                                 "membarrier",
                                 "read",
                                 "write",
                                 "readv",
                                 "writev",
                                 "pread64",
                                 "pwrite64",
                                 "preadv",
                                 "pwritev",
                                 "preadv2",
                                 "pwritev2",
                                 "lseek",
                                 "sendfile",
                                 "copy_file_range",
                                 "splice",
                                 "tee",
                                 "open",
                                 "openat",
                                 "openat2",
                                 "creat",
                                 "close",
                                 "close_range",
                                 "dup",
                                 "dup2",
                                 "dup3",
                                 "fcntl",
                                 "ioctl",
                                 "flock",
                                 "fsync",
                                 "fdatasync",
                                 "fadvise64",
                                 "readahead",
                                 "pipe",
                                 "pipe2",
                                 "memfd_create",
                                 "eventfd",
                                 "eventfd2",
                                 "signalfd",
                                 "signalfd4",
                                 "timerfd_create",
                                 "timerfd_settime",
                                 "timerfd_gettime",
                                 "inotify_init",
                                 "inotify_init1",
                                 "inotify_add_watch",
                                 "inotify_rm_watch",
                                 "stat",
                                 "lstat",
                                 "fstat",
                                 "newfstatat",
                                 "statx",
                                 "statfs",
                                 "fstatfs",
                                 "access",
                                 "faccessat",
                                 "faccessat2",
                                 "readlink",
                                 "readlinkat",
                                 "getdents",
                                 "getdents64",
                                 "getcwd",
                                 "chdir",
                                 "fchdir",
                                 "umask",
                                 "getxattr",
                                 "lgetxattr",
                                 "fgetxattr",
                                 "listxattr",
                                 "llistxattr",
                                 "flistxattr",
                                 "poll",
                                 "ppoll",
                                 "select",
                                 "pselect6",
                                 "epoll_create",
                                 "epoll_create1",
                                 "epoll_ctl",
                                 "epoll_wait",
                                 "epoll_pwait",
                                 "epoll_pwait2",
                                 "recvmsg",
                                 "recvfrom",
                                 "sendmsg",
                                 "shutdown",
                                 "getsockopt",
                                 "setsockopt",
                                 "getsockname",
                                 "getpeername",
                                 "futex",
                                 "futex_waitv",
                                 "set_robust_list",
                                 "get_robust_list",
                                 "set_tid_address",
                                 "rseq",
                                 "sched_yield",
                                 "sched_getaffinity",
                                 "sched_setaffinity",
                                 "sched_getparam",
                                 "sched_getscheduler",
                                 "sched_getattr",
                                 "sched_get_priority_max",
                                 "sched_get_priority_min",
                                 "getcpu",
                                 "getpriority",
                                 "ioprio_get",
                                 "exit",
                                 "exit_group",
                                 "wait4",
                                 "waitid",
                                 "pidfd_open",
                                 "restart_syscall",
                                 "rt_sigaction",
                                 "rt_sigprocmask",
                                 "rt_sigreturn",
                                 "rt_sigsuspend",
                                 "rt_sigtimedwait",
                                 "rt_sigpending",
                                 "sigaltstack",
                                 "pause",
                                 "alarm",
                                 "getitimer",
                                 "setitimer",
                                 "timer_create",
                                 "timer_settime",
                                 "timer_gettime",
                                 "timer_getoverrun",
                                 "timer_delete",
                                 "clock_gettime",
                                 "clock_getres",
                                 "clock_nanosleep",
                                 "nanosleep",
                                 "gettimeofday",
                                 "time",
                                 "getpid",
                                 "getppid",
                                 "gettid",
                                 "getuid",
                                 "geteuid",
                                 "getgid",
                                 "getegid",
                                 "getgroups",
                                 "getresuid",
                                 "getresgid",
                                 "getpgid",
                                 "getpgrp",
                                 "getsid",
                                 "getrlimit",
                                 "getrusage",
                                 "times",
                                 "sysinfo",
                                 "uname",
                                 "getrandom",
                                 "arch_prctl",
                                 "prctl",
                                 "capget",
                                 "capset",
                                 "seccomp",
                                 "landlock_create_ruleset",
                                 "landlock_add_rule",
                                 "landlock_restrict_self"};

// Changes to the file system by name, which the Landlock domain bounds. Attributes change
// only through descriptors (below): Landlock does not govern chmod, chown, times or extended
// attributes, so their path forms could reach any file the user owns.
constexpr Names changingCalls{"mkdir",           "mkdirat",   "rmdir",     "unlink",  "unlinkat",
                              "rename",          "renameat",  "renameat2", "link",    "linkat",
                              "symlink",         "symlinkat", "mknod",     "mknodat", "fallocate",
                              "sync_file_range", "syncfs"};

// Attribute changes through a descriptor; `ftruncate` is added apart.
constexpr Names attributeCalls{"fchmod", "fchown", "fsetxattr", "fremovexattr"};

constexpr Names executingCalls{"execve", "execveat"};

// Starting helpers: the C library's own process calls. A child is ended through its tether,
// never by a signal, so that no process of the user can be signalled through a pidfd.
constexpr Names processCalls{"fork", "vfork", "clone"};

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

class FilterBuilder {
public:
    explicit FilterBuilder(std::uint32_t otherwise = SCMP_ACT_ERRNO(EPERM))
        : filter_(seccomp_init(otherwise)) {
        if (!filter_)
            filterFailure(ENOMEM, "seccomp_init");
    }

    // A name this library does not know stays refused.
    void allow(Names names) {
        for (const char* name : names)
            if (const int call = seccomp_syscall_resolve_name(name); call != __NR_SCMP_ERROR)
                add(SCMP_ACT_ALLOW, call, {});
    }

    void add(std::uint32_t action, int call, std::vector<scmp_arg_cmp> conditions) {
        const int result = seccomp_rule_add_array(filter_.get(), action, call,
                                                  unsigned(conditions.size()), conditions.data());
        if (result != 0)
            filterFailure(-result, "seccomp_rule_add");
    }

    // Every thread of the process takes the filter, the ones already running too.
    void load() {
        if (const int result = seccomp_attr_set(filter_.get(), SCMP_FLTATR_CTL_TSYNC, 1);
            result != 0)
            filterFailure(-result, "seccomp_attr_set");
        if (const int result = seccomp_load(filter_.get()); result != 0)
            filterFailure(-result, "seccomp_load");
    }

private:
    Filter filter_;
};

// Every number below the descriptor limit that poll does not report as invalid, in one call.
std::vector<int> descriptorsAskedOneByOne() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        filterFailure(errno, "getrlimit");
    std::vector<pollfd> numbers(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    for (std::size_t number = 0; number < numbers.size(); ++number)
        numbers[number] = {int(number), 0, 0};
    if (::poll(numbers.data(), numbers.size(), 0) < 0)
        filterFailure(errno, "poll");
    std::vector<int> descriptors;
    for (const auto& number : numbers)
        if (!(number.revents & POLLNVAL))
            descriptors.push_back(number.fd);
    return descriptors;
}

// From /proc/self/fd where this process may read it; the archive runner may not, as its
// supervisor's domain cannot name the runner's entry.
std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), &::closedir);
    if (!folder && errno == EACCES)
        return descriptorsAskedOneByOne();
    if (!folder)
        filterFailure(errno, "/proc/self/fd");
    const int own = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get()))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            descriptors.push_back(std::atoi(entry->d_name));
    return descriptors;
}

// The refusals that hold `call` to descriptors opened after the filter, in a filter of their own
// whose default is to allow: a descriptor the helper inherited or opened before it was confined
// (a file outside its grants among them) is refused. The kernel reads a descriptor as 32 bits,
// so only the low half of the argument is compared.
void refuseOnEarlyDescriptors(FilterBuilder& refusals, int call, const std::vector<int>& early,
                              std::vector<scmp_arg_cmp> also = {}) {
    for (const int descriptor : early) {
        auto conditions = also;
        conditions.insert(conditions.begin(),
                          SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, std::uint64_t(descriptor)));
        refusals.add(SCMP_ACT_ERRNO(EPERM), call, conditions);
    }
}

// A copy of an early descriptor under a new number would pass the rules above, so none is made:
// `dup` and `F_DUPFD` never, `dup2` and `dup3` only onto another early number (a helper puts
// its early /dev/null on standard input). A target compared as 64 bits errs towards refusal.
void refuseCopiesOfEarlyDescriptors(FilterBuilder& refusals, const std::vector<int>& early) {
    int highest = -1;
    for (const int descriptor : early)
        highest = std::max(highest, descriptor);
    refuseOnEarlyDescriptors(refusals, SCMP_SYS(dup), early);
    for (const int command : {F_DUPFD, F_DUPFD_CLOEXEC})
        refuseOnEarlyDescriptors(
            refusals, SCMP_SYS(fcntl), early,
            {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, std::uint64_t(command))});
    for (const int call : {SCMP_SYS(dup2), SCMP_SYS(dup3)}) {
        refuseOnEarlyDescriptors(refusals, call, early,
                                 {SCMP_A1(SCMP_CMP_GT, std::uint64_t(highest))});
        for (int target = 0; target < highest; ++target)
            if (std::find(early.begin(), early.end(), target) == early.end())
                refuseOnEarlyDescriptors(refusals, call, early,
                                         {SCMP_A1(SCMP_CMP_EQ, std::uint64_t(target))});
    }
}

// `fchmod`, `fchown`, extended attributes, times (`utimensat` without a name, which is
// `futimens`) and file flags only of descriptors opened after the filter, which Landlock let
// open only inside the grants; `ftruncate` too where Landlock cannot refuse truncation, and
// `truncate` never.
void allowAttributeChanges(FilterBuilder& builder, FilterBuilder& refusals, bool refuseTruncation) {
    const auto early = openDescriptors();
    builder.allow(attributeCalls);
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(utimensat), {SCMP_A1(SCMP_CMP_EQ, 0)});
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), {});
    for (const char* name : attributeCalls)
        refuseOnEarlyDescriptors(refusals, seccomp_syscall_resolve_name(name), early);
    refuseOnEarlyDescriptors(refusals, SCMP_SYS(utimensat), early);
    if (refuseTruncation)
        refuseOnEarlyDescriptors(refusals, SCMP_SYS(ftruncate), early);
    for (const unsigned long command : {FS_IOC_SETFLAGS, FS_IOC_FSSETXATTR})
        refuseOnEarlyDescriptors(refusals, SCMP_SYS(ioctl), early,
                                 {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, command)});
    refuseCopiesOfEarlyDescriptors(refusals, early);
}

// Limits of this process only, and never its address space, which was bounded before the
// filter. The kernel reads the resource as 32 bits, so only its low half is compared.
void allowLimits(FilterBuilder& builder, std::uint64_t self) {
    for (const std::uint64_t process : {std::uint64_t(0), self})
        builder.add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64),
                    {SCMP_A0(SCMP_CMP_EQ, process), SCMP_A2(SCMP_CMP_EQ, 0)});
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
        if (resource == RLIMIT_AS)
            continue;
        const auto same = SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, std::uint64_t(resource));
        builder.add(SCMP_ACT_ALLOW, SCMP_SYS(setrlimit), {same});
        const auto limited = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, std::uint64_t(resource));
        for (const std::uint64_t process : {std::uint64_t(0), self})
            builder.add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64),
                        {SCMP_A0(SCMP_CMP_EQ, process), limited});
    }
}

// A group of its own, or the one it is in; the supervisor also the group its parent leads, for
// itself and its runner, until it settles in one (keepProcessGroup).
void allowGroups(FilterBuilder& builder, SystemCalls calls) {
    std::vector<std::uint64_t> groups{0, std::uint64_t(::getpgrp())};
    if (calls == SystemCalls::supervising) {
        groups.push_back(std::uint64_t(::getpid()));
        groups.push_back(std::uint64_t(::getppid()));
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (const auto group : groups)
        builder.add(SCMP_ACT_ALLOW, SCMP_SYS(setpgid),
                    {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, group)});
}

// A descriptor's owner is the process the kernel signals for its events, with the signal
// F_SETSIG names (SIGKILL too): no helper names one.
void refuseSignalOwners(FilterBuilder& refusals) {
    for (const int command : {F_SETOWN, F_SETOWN_EX, F_SETSIG})
        refusals.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fcntl),
                     {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, std::uint64_t(command))});
    for (const unsigned long command : {FIOSETOWN, SIOCSPGRP})
        refusals.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl),
                     {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, command)});
}

} // namespace

void installFilter(SystemCalls calls, bool refuseTruncation) {
    FilterBuilder builder;
    builder.allow(everyHelperCalls);
    const auto self = std::uint64_t(::getpid());
    // Signals only to this process and its own threads.
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
    // Limits and priorities of this process only.
    allowLimits(builder, self);
    allowGroups(builder, calls);
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(setpriority), {SCMP_A1(SCMP_CMP_EQ, 0)});
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(ioprio_set), {SCMP_A1(SCMP_CMP_EQ, 0)});
    // Descriptors it holds are connected; an address would reach a socket by its name.
    builder.add(SCMP_ACT_ALLOW, SCMP_SYS(sendto), {SCMP_A4(SCMP_CMP_EQ, 0)});
    builder.add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), {});
    FilterBuilder refusals(SCMP_ACT_ALLOW);
    refuseSignalOwners(refusals);
    if (calls != SystemCalls::reading) {
        builder.allow(changingCalls);
        allowAttributeChanges(builder, refusals, refuseTruncation);
    }
    if (calls == SystemCalls::tool || calls == SystemCalls::supervising)
        builder.allow(executingCalls);
    if (calls == SystemCalls::supervising) {
        builder.allow(processCalls);
        // The bootstrap channel of a launch: a connected pair, never one that takes addresses.
        builder.add(
            SCMP_ACT_ALLOW, SCMP_SYS(socketpair),
            {SCMP_A0(SCMP_CMP_EQ, AF_UNIX), SCMP_A1(SCMP_CMP_MASKED_EQ, 0xf, SOCK_SEQPACKET)});
    } else {
        builder.add(SCMP_ACT_ALLOW, SCMP_SYS(clone),
                    {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    }
    builder.load();
    refusals.load();
}

void keepProcessGroup() {
    FilterBuilder refusals(SCMP_ACT_ALLOW);
    refusals.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setpgid), {SCMP_A0(SCMP_CMP_NE, 0)});
    refusals.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setpgid),
                 {SCMP_A1(SCMP_CMP_NE, std::uint64_t(::getpgrp()))});
    refusals.load();
}

void dropCapabilities() {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        filterFailure(errno, "PR_CAP_AMBIENT_CLEAR_ALL");
    // Emptying the bounding set needs CAP_SETPCAP; without it the set grants nothing to a
    // process under no new privileges.
    if (::prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0) == 1) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            filterFailure(errno, "capget");
        if (data[0].effective & (1u << CAP_SETPCAP))
            for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0;
                 ++capability)
                if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                    filterFailure(errno, "PR_CAPBSET_DROP");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0)
        filterFailure(errno, "capset");
}

} // namespace ferrowin::platform::sandbox
