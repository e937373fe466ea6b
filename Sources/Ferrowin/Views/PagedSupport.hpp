#pragma once
// What the paged components of the file views share: the text an error shows, the first step
// of every main-thread task, and the weak handle through which a task finds its owner again.

#include "Model/FailureText.hpp"
#include "Model/ServiceError.hpp"
#include "Runtime/Async.hpp"

#include <exception>
#include <memory>
#include <string>

namespace ferrowin {

// The user-facing description of a failure.
inline std::string pagedFailureText(const std::exception_ptr& error) {
    return failureText(error, "The folder listing failed.");
}

// Lets the caller that spawned a task return before the task's body runs, whatever executor it
// was spawned on.
inline Awaitable<void> continueLater() {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, use_awaitable);
}

// An owner's liveness as seen by its tasks: they keep the weak side and find the owner through
// it only while the owner exists. Owner and tasks share one thread.
template <class Owner>
class WeakOwner {
public:
    explicit WeakOwner(Owner* owner) : alive_(std::make_shared<Owner*>(owner)) {}
    WeakOwner(const WeakOwner&) = delete;
    WeakOwner& operator=(const WeakOwner&) = delete;

    std::weak_ptr<Owner*> weak() const { return alive_; }
    static Owner* find(const std::weak_ptr<Owner*>& weak) {
        const auto owner = weak.lock();
        return owner ? *owner : nullptr;
    }

private:
    std::shared_ptr<Owner*> alive_;
};

} // namespace ferrowin
