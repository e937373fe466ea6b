/*
 * Carries a step from one thread to every registered follower thread and brings back its outcome.
 * onEveryThread runs the step itself, then hands it to one follower at a time: handOn stores a
 * pointer to it, wakes the follower through its eventfd and sleeps until follow() has run it and
 * cleared the pointer. Each State is shared between the follower and the list, and its mutex
 * guards the step and the failure.
 */
#include "Platform/Sandbox/DomainFollower.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace ferrowin::platform {

struct DomainFollower::State {
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC)};
    std::mutex mutex;
    std::condition_variable done;
    // Borrowed from the caller of handOn, which stays blocked until this is null again.
    const std::function<void()>* step = nullptr;
    std::exception_ptr failure;
};

namespace {

struct Followers {
    // Held for a whole step, so that two steps never interleave on a follower.
    std::mutex stepping;
    std::mutex listing;
    std::vector<std::shared_ptr<DomainFollower::State>> states;
};

// Never destroyed: a follower's thread may still be polling while the process exits.
Followers& followers() {
    static auto* all = new Followers;
    return *all;
}

void handOn(DomainFollower::State& state, const std::function<void()>& step) {
    std::unique_lock lock(state.mutex);
    state.step = &step;
    state.failure = nullptr;
    const std::uint64_t one = 1;
    if (::write(state.wake.get(), &one, sizeof one) != sizeof one)
        throw std::system_error(errno, std::generic_category(), "wake a domain follower");
    state.done.wait(lock, [&] { return state.step == nullptr; });
    if (state.failure)
        std::rethrow_exception(state.failure);
}

} // namespace

DomainFollower::DomainFollower() : state_(std::make_shared<State>()) {
    if (!state_->wake)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    auto& all = followers();
    const std::lock_guard lock(all.listing);
    all.states.push_back(state_);
}

DomainFollower::~DomainFollower() {
    auto& all = followers();
    const std::lock_guard lock(all.listing);
    std::erase(all.states, state_);
}

int DomainFollower::descriptor() const {
    return state_->wake.get();
}

void DomainFollower::follow() {
    std::uint64_t count = 0;
    // Resets the counter, so the descriptor is no longer readable. The eventfd is blocking: a call
    // without a wake-up would wait here.
    if (::read(state_->wake.get(), &count, sizeof count) != sizeof count)
        return;
    const std::lock_guard lock(state_->mutex);
    if (!state_->step)
        return;
    try {
        (*state_->step)();
    } catch (...) {
        // Kept for handOn to rethrow on the thread that asked, instead of unwinding the follower's
        // own loop.
        state_->failure = std::current_exception();
    }
    state_->step = nullptr;
    state_->done.notify_all();
}

WatchedSource followingSource() {
    auto follower = std::make_shared<DomainFollower>();
    const int descriptor = follower->descriptor();
    // The closure owns the follower, which leaves the list when the last copy of the closure goes.
    return {descriptor, [follower = std::move(follower)] { follower->follow(); }};
}

namespace sandbox {

void onEveryThread(const std::function<void()>& step) {
    auto& all = followers();
    // Not recursive: a step must not call onEveryThread itself.
    const std::lock_guard stepping(all.stepping);
    step();
    std::vector<std::shared_ptr<DomainFollower::State>> states;
    {
        const std::lock_guard lock(all.listing);
        // Copied so that followers can come and go while handOn waits; the shared pointers keep
        // each State alive.
        states = all.states;
    }
    for (const auto& state : states)
        handOn(*state, step);
}

} // namespace sandbox

} // namespace ferrowin::platform
