/*
 * Starts a helper from an open executable descriptor and keeps hold of it through a pidfd. spawn()
 * optionally checks the code hash, then prepares descriptors, arguments, environment and a report
 * pipe before vfork, because the child shares its memory and may only make system calls. The child
 * arranges its descriptors and executes the file, or writes its errno to the pipe. The parent
 * reads that pipe to tell a started helper from a failed one. The resulting ChildProcess owns the
 * child and kills and reaps it unless it was waited for.
 */
#include "Platform/Process/Spawn.hpp"

#include "Platform/CodeIdentity/CodeIdentity.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace ferrowin::platform {
namespace {

// Descriptors handed to the child are first copied at or above this number, so that placing
// them on their slots never overwrites one that is still to be placed.
constexpr int stagingFloor = 16;

// Gives the symbolic name, such as ENOENT, or "errno " and the number when the C library knows no
// name for it.
std::string errnoName(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : "errno " + std::to_string(error);
}

[[noreturn]] void launchFailed(const std::string& what, int error) {
    throw LaunchError("The helper could not be launched: " + what + " (" + errnoName(error) + ").");
}

// The copy is close-on-exec, so it does not leak into a program that another thread starts
// meanwhile. The child's dup2 onto a slot makes a descriptor without that flag, which is what lets
// the slot survive the exec.
UniqueFd staged(int fd) {
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, stagingFloor));
    if (!copy)
        launchFailed("a descriptor could not be passed on", errno);
    return copy;
}

struct Placement {
    int source;
    int slot;
};

// What the vfork child needs, prepared before it exists: it only makes system calls.
struct ChildPlan {
    int executable;
    // The pointers here borrow from spawn()'s local variables, which stay valid because the parent
    // is suspended until the child executes or exits.
    char* const* argv;
    char* const* envp;
    const Placement* placements;
    std::size_t placementCount;
    int firstUnused; // every descriptor from here on is closed at exec
    int reportFd;    // where the child writes errno when it cannot exec
    bool endsWithLaunchingThread;
};

// The layout the raw rt_sigaction call takes, which differs from the C library's struct sigaction.
// All zeros means the default action with no flags.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// Runs in the vfork child on the parent's memory and stack, so it must not return, throw or
// allocate. After the first failed step the later ones are skipped and the error goes to the
// report pipe.
[[noreturn]] void runChild(const ChildPlan& plan) {
    // Handlers of the parent would run on the parent's memory: restore every disposition to
    // the default before signals are let through, then start with an empty mask.
    KernelSigaction defaults{};
    // Covers signals 1 to 64. SIGKILL and SIGSTOP are left out because the kernel does not let
    // their action be changed.
    for (int number = 1; number < 65; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            syscall(SYS_rt_sigaction, number, &defaults, nullptr, sizeof(unsigned long));
    unsigned long emptyMask = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &emptyMask, nullptr, sizeof emptyMask);

    int error = 0;
    // The spawning thread is suspended until the exec, so it cannot have ended yet.
    if (plan.endsWithLaunchingThread && syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        error = errno;
    for (std::size_t i = 0; i < plan.placementCount && error == 0; ++i)
        if (syscall(SYS_dup2, plan.placements[i].source, plan.placements[i].slot) < 0)
            error = errno;
    // Slots below firstUnused that were not given are closed now; everything above, including
    // the executable's descriptor, is marked close-on-exec.
    for (int fd = 0; fd < plan.firstUnused && error == 0; ++fd) {
        // With slots 0, 1, 2 and 5 placed, firstUnused is 6 and this loop closes 3 and 4.
        bool placed = false;
        for (std::size_t i = 0; i < plan.placementCount; ++i)
            placed = placed || plan.placements[i].slot == fd;
        if (!placed)
            syscall(SYS_close, fd);
    }
    // Marking instead of closing keeps the executable usable for the exec and the report pipe
    // usable if the exec fails.
    if (error == 0 && syscall(SYS_close_range, plan.firstUnused, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        error = errno;
    if (error == 0) {
        // The empty path with AT_EMPTY_PATH executes the descriptor itself, so a file since
        // swapped in at the same path is not picked up. The call returns only on failure.
        syscall(SYS_execveat, plan.executable, "", plan.argv, plan.envp, AT_EMPTY_PATH);
        error = errno;
    }
    syscall(SYS_write, plan.reportFd, &error, sizeof error);
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers, which here would be
    // the parent's.
    _exit(127);
}

// Compares identity, size and both times. The change time matters because a write followed by
// restoring the modification time still moves it.
bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Keeps signals blocked in the launching thread across vfork. The child inherits the mask, so no
// parent handler can run in it before the dispositions are reset. Only the parent reaches the
// destructor, which restores the previous mask.
class BlockedSignals {
public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

} // namespace

// Ends the child held so far before taking over the other one. The source is left marked as
// reaped, so its destructor does nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        reaped_ = std::exchange(other.reaped_, true);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    killAndReap();
}

void ChildProcess::killAndReap() noexcept {
    if (pid_ > 0 && !reaped_) {
        // Without permission to signal the child, waiting could block for as long as it chooses to
        // run, so it is left alone.
        if (!signal(SIGKILL) && errno == EPERM)
            return;
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        reaped_ = true;
    }
}

// Going through the pidfd means a reused process number can never receive the signal. False is
// returned once the child has been reaped.
bool ChildProcess::signal(int number) const noexcept {
    return !reaped_ && pidfd_ &&
           syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0) == 0;
}

// Blocks until the child ends and may succeed only once, since reaping discards the status.
int ChildProcess::wait() {
    if (reaped_)
        throw std::logic_error("the child was already reaped");
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "wait for the helper");
    }
    reaped_ = true;
    // An exit with status 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells
    // report it.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

ChildProcess spawn(const SpawnRequest& request) {
    // Kept to be compared after the start, so that a change to the file since this point is
    // noticed.
    struct stat checked {};
    if (request.executable < 0 || fstat(request.executable, &checked) != 0)
        launchFailed("the executable is not open", request.executable < 0 ? EBADF : errno);
    if (request.allowedCodeHashes) {
        Bytes hash;
        try {
            hash = codeDirectoryHash(request.executable);
        } catch (const std::system_error& e) {
            launchFailed("the executable could not be read", e.code().value());
        }
        const auto& allowed = *request.allowedCodeHashes;
        if (std::find(allowed.begin(), allowed.end(), hash) == allowed.end())
            throw LaunchError("The helper was not launched: its code is not one of the helpers "
                              "this build signed.");
    }

    UniqueFd nullDevice(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice)
        launchFailed("the null device could not be opened", errno);
    // copies owns the descriptors while placements holds only their numbers, so copies must live
    // until the child has executed.
    std::vector<UniqueFd> copies;
    std::vector<Placement> placements;
    int firstUnused = 3;
    // A negative source stands for the null device. firstUnused ends one past the highest slot:
    // with the standard three and slot 5 it is 6.
    auto place = [&](int source, int slot) {
        copies.push_back(staged(source < 0 ? nullDevice.get() : source));
        placements.push_back({copies.back().get(), slot});
        firstUnused = std::max(firstUnused, slot + 1);
    };
    place(request.standardInput, 0);
    place(request.standardOutput, 1);
    place(request.standardError, 2);
    for (const auto& inherited : request.inherited) {
        if (!isInheritedSlot(inherited.slot))
            throw LaunchError("The helper could not be launched: descriptor slot " +
                              std::to_string(inherited.slot) + " is outside the inherited range.");
        place(inherited.source, inherited.slot);
    }
    UniqueFd executable = staged(request.executable);

    std::vector<std::string> variables;
    if (request.environment) {
        for (const auto& [name, value] : *request.environment)
            variables.push_back(name + "=" + value);
    } else {
        for (char** entry = environ; entry && *entry; ++entry)
            variables.emplace_back(*entry);
    }
    // Pointers are taken only once the strings are all in place, since growing the vector could
    // move them. The same holds for argv below.
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{request.name};
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Both ends are close-on-exec, so a successful exec closes the child's write end and the
    // parent reads end of file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        launchFailed("the launch report pipe could not be made", errno);
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    const ChildPlan plan{
        executable.get(),  argv.data(), envp.data(),       placements.data(),
        placements.size(), firstUnused, reportWrite.get(), request.endsWithLaunchingThread};
    pid_t pid;
    {
        BlockedSignals blocked;
        // The parent's thread stays suspended until the child executes or exits, which is what
        // makes sharing the plan possible.
        pid = vfork();
        if (pid == 0)
            runChild(plan);
    }
    if (pid < 0)
        launchFailed("no process could be created", errno);
    // While this copy of the write end stays open, the read below could never see end of file
    // after a successful exec.
    reportWrite.reset();
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // Saved now because the read that follows may overwrite errno.
    const int pidfdError = errno;

    int childError = 0;
    ssize_t got;
    // Zero bytes mean the exec succeeded; a whole int is the errno of the step that failed.
    while ((got = read(reportRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (got == sizeof childError || !pidfd) {
        // No ChildProcess owns the child yet, so it has to be reaped here before the failure is
        // thrown.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (got == sizeof childError)
            launchFailed("the system refused to start it", childError);
        launchFailed("the process could not be pinned", pidfdError);
    }
    ChildProcess child(pid, std::move(pidfd));

    // The running image now keeps writers out; if the file changed since it was checked, what
    // runs is not what was checked.
    struct stat started {};
    // The child's destructor kills and reaps it.
    if (request.allowedCodeHashes &&
        (fstat(request.executable, &started) != 0 || !sameStatus(checked, started))) {
        throw LaunchError("The helper was not launched: its executable changed while it was "
                          "being started.");
    }
    return child;
}

// Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Entries without one are
// skipped.
Environment currentEnvironment() {
    Environment variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

} // namespace ferrowin::platform
