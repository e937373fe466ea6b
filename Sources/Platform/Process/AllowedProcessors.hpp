#pragma once
// How many processors this thread may run on: its affinity, not the machine's count, so that
// work split across threads takes what a pinned or confined process really has; and a thread's
// move off the processor of the thread that started it.

#include <sched.h>

#include <cstddef>

namespace ferrowin::platform {

inline std::size_t allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::size_t(CPU_COUNT(&allowed))
                                                                 : 1;
}

// Moves the calling thread off `processor` when it may run on another: a thread just started
// runs beside its creator, and the scheduler may not balance them within the few milliseconds
// their work takes, so two such threads ran one after the other on one of two free processors.
// The move is made within the call; the thread then gets its whole set back, so that it can
// still be moved back when its new processor is taken.
inline void leaveProcessor(int processor) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (processor < 0 || processor >= CPU_SETSIZE ||
        ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(processor, &allowed) ||
        CPU_COUNT(&allowed) < 2)
        return;
    cpu_set_t elsewhere = allowed;
    CPU_CLR(processor, &elsewhere);
    if (::sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0)
        (void)::sched_setaffinity(0, sizeof allowed, &allowed);
}

} // namespace ferrowin::platform
