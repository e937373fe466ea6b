#pragma once
// An actor owns a strand; its methods are coroutines that run their bodies on that strand, so
// its state is touched by one coroutine step at a time whatever thread the caller is on.

#include "Runtime/RunOn.hpp"

namespace ferrowin {

class Actor {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    explicit Actor(asio::any_io_executor executor) : strand_(asio::make_strand(executor)) {}
    virtual ~Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    const Strand& strand() const noexcept { return strand_; }

protected:
    // Runs the body, a callable returning Awaitable<T>, on the actor's strand and resumes the
    // caller on its own executor. The callable lives as long as its coroutine.
    template <class Body>
    auto isolated(Body body) const {
        return runOn(strand_, std::move(body));
    }

private:
    Strand strand_;
};

} // namespace ferrowin
