#pragma once
// The cancellation of the task that runs a listing operation, as the synchronous code below the
// store sees it: a flag raised from the task's cancellation slot, read between rows and by
// SQLite's progress handler, which may run on any thread.

#include "Runtime/Async.hpp"

#include <atomic>

namespace ferrowin {

using CancellationFlag = const std::atomic<bool>*;

inline bool isCancelled(CancellationFlag flag) noexcept {
    return flag && flag->load(std::memory_order_relaxed);
}

inline void checkCancelled(CancellationFlag flag) {
    if (isCancelled(flag))
        throwCancelled();
}

} // namespace ferrowin
