#pragma once
// What ends a helper from outside, in place of dispatch process and signal sources: a pidfd of
// its parent and a signalfd, polled by one thread of its own that calls the handler on the
// first event. The handler ends the process (_exit) without unwinding the main thread.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <optional>

namespace ferrowin::platform {

// A pidfd of the process; nothing when it has already gone.
std::optional<UniqueFd> pinProcess(pid_t pid);

// Blocks the signal in the calling thread, which threads started later inherit, and returns a
// signalfd that receives it. Call before any other thread starts.
UniqueFd claimSignal(int number);

// Starts the watching thread; `handler` runs on it once either descriptor turns readable.
void startEndWatch(UniqueFd process, UniqueFd signal, void (*handler)());

} // namespace ferrowin::platform
