#pragma once
// Landlock domains and capability sets bind only the thread that takes them on, and this kernel
// cannot bind a process's other threads with it. A thread that is already running when its
// process narrows its confinement follows through a DomainFollower: each later step waits until
// every follower has taken it on too, so that no thread runs past it unconfined.

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Process/EndWatch.hpp"

#include <functional>
#include <memory>

namespace ferrowin::platform {

class DomainFollower {
public:
    // Made before the following thread starts, and kept by that thread.
    DomainFollower();
    ~DomainFollower();
    DomainFollower(const DomainFollower&) = delete;
    DomainFollower& operator=(const DomainFollower&) = delete;

    // Turns readable when a step waits for the following thread.
    int descriptor() const;
    // On the following thread, once `descriptor` turned readable: takes the waiting step on.
    void follow();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A new follower as a further source of the end watch, whose thread keeps it.
WatchedSource followingSource();

namespace sandbox {

// Runs `step` on the calling thread, then on every follower's thread, and returns once all of
// them have; the first failure is thrown here.
void onEveryThread(const std::function<void()>& step);

} // namespace sandbox

} // namespace ferrowin::platform
