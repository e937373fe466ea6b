#include "Platform/ProcessControl/ProcessControl.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace ferrowin::platform {
namespace {

// Reads a small /proc file whole; nullopt when it cannot be opened or read.
std::optional<std::string> readProcFile(pid_t pid, const char* name) noexcept {
    try {
        const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::string text;
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0)
                break;
            text.append(buffer.data(), std::size_t(n));
        }
        ::close(fd);
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

// The value in kB of one "Name:   123 kB" line of a status text.
std::optional<std::uint64_t> kilobytes(std::string_view status, std::string_view name) {
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ':')
            continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc() || std::string_view(next, line.data() + line.size()) != " kB")
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The kernel writes a thread's memory lines only while the thread holds an address space.
bool holdsAddressSpace(std::string_view status) noexcept {
    return status.starts_with("RssAnon:") || status.find("\nRssAnon:") != std::string_view::npos;
}

// The status texts of every thread of the process, in the order the kernel lists them.
std::vector<std::string> threadStatuses(pid_t pid) noexcept {
    std::vector<std::string> statuses;
    try {
        const std::string folder = "/proc/" + std::to_string(pid) + "/task";
        const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir(folder.c_str()), &::closedir);
        if (!tasks)
            return statuses;
        while (const dirent* entry = ::readdir(tasks.get())) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            if (auto status =
                    readProcFile(pid, ("task/" + std::string(entry->d_name) + "/status").c_str()))
                statuses.push_back(std::move(*status));
        }
    } catch (...) {
    }
    return statuses;
}

} // namespace

bool stoppedInStat(std::string_view stat) noexcept {
    // The command name may hold spaces and parentheses; the state follows the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ')
        return false;
    const char state = stat[close + 2];
    return state == 'T' || state == 't';
}

std::optional<std::uint64_t> footprintInStatus(std::string_view status) noexcept {
    std::uint64_t total = 0;
    for (std::string_view name : {"RssAnon", "RssShmem", "VmSwap"}) {
        const auto value = kilobytes(status, name);
        if (!value || *value > (UINT64_MAX >> 10) - total)
            return std::nullopt;
        total += *value;
    }
    return total << 10;
}

std::optional<std::uint64_t> footprintOfThreads(const std::vector<std::string>& statuses) noexcept {
    if (statuses.empty())
        return std::nullopt;
    for (const auto& status : statuses)
        if (holdsAddressSpace(status))
            return footprintInStatus(status);
    return 0;
}

bool processRunning(int pidfd) noexcept {
    constexpr auto byPidfd = idtype_t(3); // P_PIDFD
    siginfo_t info{};
    for (;;) {
        if (::waitid(byPidfd, id_t(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == 0;
        if (errno != EINTR)
            return false;
    }
}

void signalProcessGroup(pid_t leader, int signal) noexcept {
    if (leader > 1)
        ::kill(-leader, signal);
}

void signalGroupThenProcess(const ChildProcess& process, int signal) noexcept {
    // Asked before the group's signal: a stopped child cannot change its group until it runs.
    const bool leader = ::getpgid(process.pid()) == process.pid();
    signalProcessGroup(process.pid(), signal);
    if (!leader)
        process.signal(signal);
}

void lowerPriority(pid_t pid) noexcept {
    constexpr int whoProcess = 1, idleClass = 3, classShift = 13; // IOPRIO_WHO_PROCESS, IDLE
    ::setpriority(PRIO_PROCESS, id_t(pid), 19);
    ::syscall(SYS_ioprio_set, whoProcess, pid, idleClass << classShift);
}

bool processStopped(pid_t pid) noexcept {
    const auto stat = readProcFile(pid, "stat");
    return stat && stoppedInStat(*stat);
}

std::optional<std::uint64_t> memoryFootprint(pid_t pid) noexcept {
    const auto status = readProcFile(pid, "status");
    if (!status)
        return std::nullopt;
    if (holdsAddressSpace(*status))
        return footprintInStatus(*status);
    // The first thread let its address space go: the process is exiting, or that thread ended
    // on its own while the others run on with the memory they share.
    return footprintOfThreads(threadStatuses(pid));
}

} // namespace ferrowin::platform
