/*
 * Turns termination signals into a call on the Qt event loop. block must run first, so that the
 * signals stay pending for the descriptor instead of ending the process. The constructor then
 * opens a signalfd for the same set and lets a socket notifier read it.
 */
#include "Services/TerminationSignals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ferrowin {
namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void TerminationSignals::block() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal) {
    const sigset_t set = terminationSet();
    descriptor_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor_ < 0)
        throw std::runtime_error("signalfd failed");
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [fd = descriptor_, onSignal = std::move(onSignal)] {
                         signalfd_siginfo info;
                         bool received = false;
                         // Reading until the nonblocking descriptor is empty gathers all waiting
                         // signals into one onSignal call: SIGINT and SIGTERM arriving together
                         // give one, not two.
                         while (read(fd, &info, sizeof info) == sizeof info)
                             received = true;
                         if (received)
                             onSignal();
                     });
}

TerminationSignals::~TerminationSignals() {
    // The notifier goes first, so that it never watches a closed descriptor.
    notifier_.reset();
    if (descriptor_ >= 0)
        close(descriptor_);
}

} // namespace ferrowin
