#pragma once
// What ends a helper from outside, in place of dispatch process and signal sources: a pidfd of
// its parent and a signalfd, polled by one thread of its own that calls the handler on the
// first event. The handler ends the process (_exit) without unwinding the main thread.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>

namespace ferrowin::platform {

// A pidfd of the process; nothing when it has already gone.
std::optional<UniqueFd> pinProcess(pid_t pid);

// Blocks the signal in the calling thread, which threads started later inherit, and returns a
// signalfd that receives it. Call before any other thread starts.
UniqueFd claimSignal(int number);

// A further source of the watching thread: `respond` runs on it whenever `descriptor` turns
// readable (a confinement step the thread must take on as well).
struct WatchedSource {
    int descriptor = -1;
    std::function<void()> respond;
};

// Starts the watching thread; `handler` runs on it once the process or signal descriptor turns
// readable.
void startEndWatch(UniqueFd process, UniqueFd signal, void (*handler)(), WatchedSource also = {});

} // namespace ferrowin::platform
