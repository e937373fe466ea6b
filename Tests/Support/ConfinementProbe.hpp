#pragma once
// A crafted program under a helper's real confinement: a forked child confines itself with the
// code the helper runs, then tries what a hostile file could make the helper try, and reports
// each attempt's error number back through a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::testing {

// A call's error number, 0 when it succeeded.
inline int probeError(long result) {
    return result < 0 ? errno : 0;
}

// A call the confinement must refuse, with arguments that fail in another way (or succeed)
// when the call reaches the kernel unfiltered.
struct RefusedCall {
    const char* name;
    std::function<int()> attempt;
};

// Fork and clone without CLONE_THREAD: a child that did start ends at once.
inline int probeNewProcess(long result) {
    if (result == 0)
        ::_exit(0);
    if (result > 0)
        ::waitpid(pid_t(result), nullptr, 0);
    return result < 0 ? errno : 0;
}

inline std::vector<RefusedCall> refusedCalls(const std::string& scratchFile) {
    return {
        {"socket", [] { return probeError(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }},
        {"socket (unix)",
         [] { return probeError(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }},
        {"connect", [] { return probeError(::connect(-1, nullptr, 0)); }},
        {"io_uring_setup",
         [] {
             io_uring_params parameters{};
             return probeError(::syscall(SYS_io_uring_setup, 1, &parameters));
         }},
        {"io_uring_enter",
         [] { return probeError(::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0)); }},
        {"ptrace", [] { return probeError(::ptrace(PTRACE_PEEKDATA, 1, nullptr, nullptr)); }},
        {"process_vm_readv",
         [] { return probeError(::process_vm_readv(::getppid(), nullptr, 0, nullptr, 0, 0)); }},
        {"bpf", [] { return probeError(::syscall(SYS_bpf, 0, nullptr, 0)); }},
        {"unshare", [] { return probeError(::syscall(SYS_unshare, 1)); }},
        {"mount",
         [] {
             return probeError(::mount("none", "/nonexistent-ferrowin-mount", "tmpfs", 0, nullptr));
         }},
        {"kexec_load", [] { return probeError(::syscall(SYS_kexec_load, 0, 1000, nullptr, 0)); }},
        {"kexec_file_load",
         [] { return probeError(::syscall(SYS_kexec_file_load, -1, -1, 0, "", 0)); }},
        {"fork", [] { return probeNewProcess(::syscall(SYS_fork)); }},
        {"clone without CLONE_THREAD",
         [] {
             return probeNewProcess(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
         }},
        {"kill of another process", [] { return probeError(::kill(::getppid(), 0)); }},
        {"kill of its process group", [] { return probeError(::kill(0, 0)); }},
        {"F_SETOWN to another process",
         [] {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0)
                 return errno;
             const int error = probeError(::fcntl(ends[0], F_SETOWN, ::getppid()));
             ::close(ends[0]);
             ::close(ends[1]);
             return error;
         }},
        {"pidfd_send_signal to another process",
         [] {
             const int pidfd = int(::syscall(SYS_pidfd_open, ::getppid(), 0));
             const int error = probeError(::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0));
             ::close(pidfd);
             return error;
         }},
        {"truncate", [scratchFile] { return probeError(::truncate(scratchFile.c_str(), 1)); }},
    };
}

// What a hostile file could make a helper do to an item outside its output: change its mode,
// owner, times or extended attributes by name. None of these is bounded by Landlock.
inline std::vector<RefusedCall> attributeChangesByName(const std::string& outside) {
    const char* path = outside.c_str();
    return {
        {"chmod", [=] { return probeError(::chmod(path, 04755)); }},
        {"fchmodat", [=] { return probeError(::fchmodat(AT_FDCWD, path, 04755, 0)); }},
        {"chown", [=] { return probeError(::chown(path, ::getuid(), ::getgid())); }},
        {"lchown", [=] { return probeError(::lchown(path, ::getuid(), ::getgid())); }},
        {"fchownat",
         [=] { return probeError(::fchownat(AT_FDCWD, path, ::getuid(), ::getgid(), 0)); }},
        {"utimensat", [=] { return probeError(::utimensat(AT_FDCWD, path, nullptr, 0)); }},
        {"utimes", [=] { return probeError(::utimes(path, nullptr)); }},
        {"setxattr",
         [=] { return probeError(::setxattr(path, "user.ferrowin.probe", "1", 1, 0)); }},
        {"lsetxattr",
         [=] { return probeError(::lsetxattr(path, "user.ferrowin.probe", "1", 1, 0)); }},
        {"removexattr", [=] { return probeError(::removexattr(path, "user.ferrowin.probe")); }},
    };
}

// Runs `body` in a child after `confine`; the child's text (empty for success) comes back.
inline std::string inChild(const std::function<void()>& confine,
                           const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        std::string result;
        try {
            confine();
            result = body();
        } catch (const std::exception& error) {
            result = error.what();
        }
        (void)!::write(ends[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        text += " (the child ended on signal " + std::to_string(WTERMSIG(status)) + ")";
    return text;
}

// Each call of `calls` in a child after `confine`, as "name=errno" lines.
inline std::map<std::string, int> errorsUnder(const std::function<void()>& confine,
                                              const std::vector<RefusedCall>& calls) {
    const std::string text = inChild(confine, [&] {
        std::string lines;
        for (const auto& call : calls)
            lines += std::string(call.name) + "=" + std::to_string(call.attempt()) + "\n";
        return lines;
    });
    std::map<std::string, int> errors;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const auto equals = line.rfind('=');
        errors[equals == std::string::npos ? line : line.substr(0, equals)] =
            equals == std::string::npos ? -1 : std::stoi(line.substr(equals + 1));
    }
    return errors;
}

// Each refused call's error number in a child confined by `confine`.
inline std::map<std::string, int> refusalsUnder(const std::function<void()>& confine,
                                                const std::string& scratchFile) {
    return errorsUnder(confine, refusedCalls(scratchFile));
}

// Every call of the table refused with EPERM under `confine`; as root, whose calls reach the
// kernel's own checks with every capability, the same calls unconfined are not.
inline void expectEveryCallRefused(const std::function<void()>& confine,
                                   const std::string& scratchFile) {
    const auto confined = refusalsUnder(confine, scratchFile);
    const auto unconfined = refusalsUnder([] {}, scratchFile);
    for (const auto& call : refusedCalls(scratchFile)) {
        ASSERT_TRUE(confined.count(call.name)) << call.name << " was not tried";
        EXPECT_EQ(confined.at(call.name), EPERM) << call.name;
        if (::geteuid() == 0) {
            EXPECT_NE(unconfined.at(call.name), EPERM) << call.name << " unconfined";
        }
    }
}

// Opening each path for reading is refused (EACCES) in a child after `confine`.
inline void expectReadingRefused(const std::function<void()>& confine,
                                 const std::vector<std::string>& paths) {
    std::vector<RefusedCall> opens;
    for (const auto& path : paths)
        opens.push_back({path.c_str(), [path] {
                             return probeError(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                         }});
    const auto errors = errorsUnder(confine, opens);
    for (const auto& path : paths) {
        ASSERT_TRUE(errors.count(path)) << path << " was not tried";
        EXPECT_EQ(errors.at(path), EACCES) << path;
    }
}

// A thread starts: new processes are refused, threads are not.
inline std::string threadStarts() {
    bool ran = false;
    try {
        std::thread([&] { ran = true; }).join();
    } catch (const std::exception& error) {
        return std::string("no thread: ") + error.what();
    }
    return ran ? "" : "the thread did not run";
}

// The capability sets a confined process keeps, from its status.
inline std::string capabilityLines() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    if (fd >= 0)
        ::close(fd);
    std::string lines;
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
        const auto at = text.find(key);
        if (at != std::string::npos)
            lines += text.substr(at, text.find('\n', at) - at) + "\n";
    }
    return lines;
}

} // namespace ferrowin::testing
