#pragma once
// How many processors this thread may run on: its affinity, not the machine's count, so that
// work split across threads takes what a pinned or confined process really has; and a thread
// started off the processor of the thread that starts it.

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace ferrowin::platform {

inline std::size_t allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::size_t(CPU_COUNT(&allowed))
                                                                 : 1;
}

// A thread started on another processor than its creator's, when the creator may run on more
// than one, and joined when it goes out of scope. A thread just started waits beside its creator
// until the scheduler balances them, which took longer than the few milliseconds its work lasts
// (a move made by the thread itself waited just as long for the thread to run first); placed by
// its creation it starts at once. Running, it gets its whole set back, so that it can still be
// moved back when its new processor is taken. Work that cannot be started is not done: it is
// only ever work done ahead.
class ThreadElsewhere {
public:
    explicit ThreadElsewhere(std::function<void()> work) : work_(std::move(work)) {
        ::pthread_attr_t placed;
        if (::pthread_attr_init(&placed) != 0)
            return;
        cpu_set_t elsewhere;
        if (::sched_getaffinity(0, sizeof allowed_, &allowed_) == 0 && CPU_COUNT(&allowed_) > 1) {
            elsewhere = allowed_;
            const int here = ::sched_getcpu();
            if (here >= 0 && here < CPU_SETSIZE)
                CPU_CLR(here, &elsewhere);
            if (CPU_COUNT(&elsewhere) > 0)
                (void)::pthread_attr_setaffinity_np(&placed, sizeof elsewhere, &elsewhere);
        }
        started_ = ::pthread_create(&thread_, &placed, &ThreadElsewhere::run, this) == 0 ||
                   ::pthread_create(&thread_, nullptr, &ThreadElsewhere::run, this) == 0;
        ::pthread_attr_destroy(&placed);
    }
    ~ThreadElsewhere() {
        if (started_)
            ::pthread_join(thread_, nullptr);
    }
    ThreadElsewhere(const ThreadElsewhere&) = delete;
    ThreadElsewhere& operator=(const ThreadElsewhere&) = delete;

private:
    static void* run(void* self) {
        auto& thread = *static_cast<ThreadElsewhere*>(self);
        if (CPU_COUNT(&thread.allowed_) > 1)
            (void)::sched_setaffinity(0, sizeof thread.allowed_, &thread.allowed_);
        try {
            thread.work_();
        } catch (...) {
        }
        return nullptr;
    }

    std::function<void()> work_;
    cpu_set_t allowed_{};
    ::pthread_t thread_{};
    bool started_ = false;
};

} // namespace ferrowin::platform
