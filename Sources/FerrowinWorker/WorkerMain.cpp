// The general worker's entry: prove the parent, become a process group of its own, end at once
// when the parent goes or asks (SIGUSR1), then serve the one request.

#include "FerrowinWorker/WorkerProcess.hpp"
#include "Model/ApplicationIdentifier.hpp"

#include "Launch/WorkerParentIdentity.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Platform/Process/EndWatch.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <malloc.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace ferrowin::worker {
namespace {

std::unique_ptr<WorkerInput> input;

// Runs on the end watch's thread: the whole process ends without unwinding the service on the
// main thread.
void endNow() {
    _exit(0);
}

int start() {
    const pid_t parentPID = getppid();

    try {
        WorkerParentIdentity::authenticate();
    } catch (const std::exception& error) {
        const std::string line =
            "Ferrowin worker launch refused: " + std::string(error.what()) + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return 77;
    }

    setpgid(0, 0);

    auto parent = platform::pinProcess(parentPID);
    // The parent ended before it could be watched: this worker has been re-parented.
    if (!parent || getppid() != parentPID)
        return 0;
    platform::startEndWatch(std::move(*parent), platform::claimSignal(SIGUSR1), &endNow);

    // A parent that went away makes writes fail instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    input = std::make_unique<WorkerInput>(STDIN_FILENO);
    const platform::Logger logger(applicationIdentifier, "worker");

    try {
        runWorker();
        return 0;
    } catch (const std::exception& error) {
        logger.error("Worker failed: " + std::string(platform::Logger::redacted));
        const auto event = WorkerEvent::error(error.what());
        try {
            (void)platform::writeAll(STDOUT_FILENO, Wire::encode(event, Wire::maxFrame));
        } catch (const std::exception&) {
        }
        return 1;
    }
}

} // namespace

WorkerInput& workerInput() {
    return *input;
}

} // namespace ferrowin::worker

int main() {
    // A listing frees each batch's thousands of small records together; held in fast bins they
    // were all merged again at the next large request, dearer than merging each as it is freed.
    mallopt(M_MXFAST, 0);
    const int status = ferrowin::worker::start();
    // Every frame is written and every scope that owned a file, a database or a child has
    // ended; the libraries' exit handlers and destructors would only free memory the kernel
    // takes back anyway. The leak check that would run among them runs here.
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    _exit(status);
}
