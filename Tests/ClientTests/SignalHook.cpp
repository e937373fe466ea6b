/*
 * Defines kill over the raw system call and keeps one armed step in a mutex-guarded static; arming
 * again replaces it. A matching call takes the step out under the lock but runs it after
 * unlocking, so the step may itself call kill. The caller still gets the signal's own errno.
 */
#include "SignalHook.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace ferrowin::testing {
namespace {

struct Hook {
    std::mutex mutex;
    pid_t target = 0;
    int signal = 0;
    std::function<void()> step;
};

Hook& hook() {
    static Hook instance;
    return instance;
}

} // namespace

void afterKill(pid_t target, int signal, std::function<void()> step) {
    std::lock_guard lock(hook().mutex);
    hook().target = target;
    hook().signal = signal;
    hook().step = std::move(step);
}

} // namespace ferrowin::testing

extern "C" int kill(pid_t pid, int signal) noexcept {
    const int result = int(::syscall(SYS_kill, pid, signal));
    const int error = errno;
    std::function<void()> step;
    {
        auto& hook = ferrowin::testing::hook();
        std::lock_guard lock(hook.mutex);
        if (hook.step && hook.target == pid && hook.signal == signal)
            step = std::exchange(hook.step, nullptr);
    }
    if (step)
        step();
    errno = error;
    return result;
}
