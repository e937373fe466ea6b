// The thumbnail helper's entry: prove the parent, confine itself and prove it, end at once when
// the parent goes or asks (SIGUSR1), lower its resource limits, then serve the one request (on
// Qt's offscreen platform when it draws text, vectors or an icon).

#include "FerrowinThumbnailWorker/GuiPlatform.hpp"
#include "FerrowinThumbnailWorker/ThumbnailService.hpp"

#include "Launch/WorkerParentIdentity.hpp"
#include "Platform/Process/EndWatch.hpp"
#include "Platform/Sandbox/DomainFollower.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "ThumbnailSources/ThumbnailAccess.hpp"
#include "ThumbnailSources/ThumbnailResourcePolicy.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>

#ifdef FERROWIN_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void refuse(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void endNow() {
    _exit(0);
}

int start() {
    const pid_t parentPID = getppid();
#ifdef FERROWIN_SANITIZED
    // The leak check at exit stops the world with a tracer process, which the sandbox forbids;
    // checking once now disables it.
    __lsan_do_leak_check();
#endif
    // The parent is proved first: once confined, the helper may no longer read the parent's
    // executable through /proc.
    try {
        ferrowin::WorkerParentIdentity::authenticate();
    } catch (const std::exception& error) {
        refuse("Thumbnail parent refused: " + std::string(error.what()));
        return 77;
    }
    try {
        ferrowin::ThumbnailResourcePolicy::limitAddressSpace();
        ferrowin::ThumbnailIsolation::confine();
        ferrowin::ThumbnailIsolation::requireSandbox();
    } catch (const std::exception& error) {
        refuse("Thumbnail isolation refused: " + std::string(error.what()));
        return 78;
    }
    setpgid(0, 0);
    // The end watch is a thread, so it starts before the limits forbid new ones; it follows the
    // narrowing to the request's file, which comes later.
    auto parent = ferrowin::platform::pinProcess(parentPID);
    if (!parent || getppid() != parentPID)
        return 0;
    ferrowin::platform::startEndWatch(std::move(*parent), ferrowin::platform::claimSignal(SIGUSR1),
                                      &endNow, ferrowin::platform::followingSource());
    try {
        ferrowin::ThumbnailResourcePolicy::apply();
    } catch (const std::exception& error) {
        refuse(error.what());
        return 79;
    }
    signal(SIGPIPE, SIG_IGN);

    ferrowin::thumbnails::GuiPlatform gui;
    try {
        ferrowin::thumbnails::runWorker(STDIN_FILENO);
        return 0;
    } catch (const std::exception& error) {
        const auto event = ferrowin::WorkerEvent::error(error.what());
        try {
            ferrowin::ThumbnailWorkerContract::validateReply(event);
            ferrowin::thumbnails::writeEvent(event);
        } catch (const std::exception&) {
        }
        return 1;
    }
}

} // namespace

int main() {
    return start();
}
