/*
 * Turns a process's end and a signal into readable descriptors and waits for both on one detached
 * thread, which calls the handler once.
 */
#include "Platform/Process/EndWatch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace ferrowin::platform {

std::optional<UniqueFd> pinProcess(pid_t pid) {
    UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!fd)
        return std::nullopt;
    return fd;
}

UniqueFd claimSignal(int number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    // Unblocked, the signal would take its normal action instead of staying pending for the
    // descriptor.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    UniqueFd fd(signalfd(-1, &set, SFD_CLOEXEC));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "watch a signal");
    return fd;
}

void startEndWatch(UniqueFd process, UniqueFd signal, void (*handler)(), WatchedSource also) {
    // The thread owns the process and signal descriptors; `also.descriptor` is only a number,
    // which the caller must keep open.
    std::thread([process = std::move(process), signal = std::move(signal), handler,
                 also = std::move(also)] {
        // poll skips negative descriptors, so a default `also` never fires.
        pollfd sources[3] = {
            {process.get(), POLLIN, 0}, {signal.get(), POLLIN, 0}, {also.descriptor, POLLIN, 0}};
        for (;;) {
            if (poll(sources, 3, -1) <= 0)
                continue;
            if ((sources[0].revents | sources[1].revents) != 0)
                break;
            if (sources[2].revents != 0)
                also.respond();
        }
        handler();
    }).detach();
}

} // namespace ferrowin::platform
