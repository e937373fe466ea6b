#pragma once
// A real SIGKILL in the middle of a run: the run happens in a forked child, which kills itself
// with SIGKILL at the chosen point, so that exactly what reached the disk by then is what the
// next run finds.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace ferrowin::testing {

// Runs `body` in a child; `killHere()` inside it ends the child with SIGKILL. True when the child
// was killed, false when it ran to its end.
inline bool killedInChild(const std::function<void()>& body) {
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

inline void killHere() {
    ::kill(::getpid(), SIGKILL);
}

} // namespace ferrowin::testing
