#pragma once
// Whether the owner of a callback or a task is still there. The owner keeps an `Alive`, which
// ends with it; the work that may outlive it keeps a token and asks `expired()` before it
// touches the owner again. Tokens are checked on the owner's own thread.

#include <memory>

namespace ferrowin {

class Alive {
public:
    class Token {
    public:
        Token() = default;
        bool expired() const noexcept { return state_.expired(); }

    private:
        friend class Alive;
        explicit Token(std::weak_ptr<const bool> state) : state_(std::move(state)) {}
        std::weak_ptr<const bool> state_;
    };

    Alive() = default;
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;

    Token token() const { return Token(state_); }

private:
    std::shared_ptr<const bool> state_ = std::make_shared<const bool>(true);
};

using AliveToken = Alive::Token;

} // namespace ferrowin
