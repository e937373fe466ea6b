#pragma once
// How many processors this thread may run on: its affinity, not the machine's count, so that
// work split across threads takes what a pinned or confined process really has.

#include <sched.h>

#include <cstddef>

namespace ferrowin::platform {

inline std::size_t allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::size_t(CPU_COUNT(&allowed))
                                                                 : 1;
}

} // namespace ferrowin::platform
