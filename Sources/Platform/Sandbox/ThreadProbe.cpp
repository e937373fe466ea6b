/*
 * Compares what the calling thread may open and create with what the other threads listed in
 * /proc/self/task may, by sending each a signal whose handler makes the same two attempts. The
 * paths and the answer are globals, since a handler takes no arguments of ours; the paths are set
 * before the first signal. Threads are probed one at a time, so a single answer slot and flag are
 * enough. Without FERROWIN_SANITIZED the probe is an empty function.
 */
#include "Platform/Sandbox/ThreadProbe.hpp"

#ifdef FERROWIN_SANITIZED

#include "Platform/Sandbox/Sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace ferrowin::platform::sandbox {
namespace {

struct Answer {
    bool read = false;
    bool created = false;
    bool operator==(const Answer&) const = default;
};

// Built before any signal is sent, so the handler only reads them and never allocates.
std::string readPath;
std::string createPath;
std::atomic<bool> answered{false};
Answer answer;

// Async-signal-safe: it runs in the probed thread's signal handler.
Answer probeHere() {
    Answer result;
    const int reading = ::open(readPath.c_str(), O_RDONLY | O_CLOEXEC);
    result.read = reading >= 0;
    if (reading >= 0)
        ::close(reading);
    // O_EXCL fails on a file that already exists, so the unlink below must come before the next
    // thread's attempt, or that thread would seem refused.
    const int made = ::open(createPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    result.created = made >= 0;
    if (made >= 0) {
        ::close(made);
        ::unlink(createPath.c_str());
    }
    return result;
}

void onProbe(int) {
    // The signal may land between a failed call and the interrupted code's look at errno.
    const int saved = errno;
    answer = probeHere();
    // This release pairs with the acquire in probeThread: once the flag reads true, the plain
    // `answer` is complete.
    answered.store(true, std::memory_order_release);
    errno = saved;
}

[[noreturn]] void escaped(const std::string& what) {
    const std::string line = "A thread escaped the confinement of its process: " + what + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    _exit(70);
}

// The answer of thread `tid`, or nothing when it has gone.
bool probeThread(pid_t tid, int signal, Answer& result) {
    answered.store(false);
    if (::syscall(SYS_tgkill, ::getpid(), tid, signal) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            escaped("thread " + std::to_string(tid) + " did not answer the probe");
        ::sched_yield();
    }
    result = answer;
    return true;
}

} // namespace

void probeEveryThread() {
    const char* path = std::getenv(testConfinementProbeVariable);
    if (!path || *path != '/')
        return;
    readPath = path;
    createPath = readPath + ".created";
    const Answer own = probeHere();
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    const int signal = SIGRTMIN + 3;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &onProbe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous);
    const pid_t self = pid_t(::syscall(SYS_gettid));
    while (const dirent* entry = ::readdir(tasks)) {
        const pid_t tid = std::atoi(entry->d_name);
        Answer theirs;
        // The entries `.` and `..` become 0 through atoi and are skipped here.
        if (tid <= 0 || tid == self || !probeThread(tid, signal, theirs))
            continue;
        if (!(theirs == own))
            escaped("thread " + std::to_string(tid) +
                    (theirs.read ? " read " : " created beside ") + readPath);
    }
    ::closedir(tasks);
    ::sigaction(signal, &previous, nullptr);
}

} // namespace ferrowin::platform::sandbox

#else

namespace ferrowin::platform::sandbox {

void probeEveryThread() {}

} // namespace ferrowin::platform::sandbox

#endif
