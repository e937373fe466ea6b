#pragma once
// The main thread as an executor: the application implements post() on its GUI event loop,
// tests with ManualMainLoop, which runs posted work only when the test asks.

#include "Runtime/Async.hpp"

#include <deque>
#include <functional>
#include <mutex>

namespace ferrowin {

class MainExecutor : public asio::execution_context {
public:
    using Work = std::function<void()>;
    virtual ~MainExecutor() = default;
    // Queues work to run on the main thread, later, in order. Safe from any thread.
    virtual void post(Work work) = 0;
    class Ref;
    Ref executor() noexcept;
};

// A copyable executor handle on a MainExecutor, usable wherever the runtime takes an executor.
class MainExecutor::Ref {
public:
    explicit Ref(MainExecutor& main) noexcept : main_(&main) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *main_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    Ref require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
        // Work may be move-only; the queue holds copyable callables.
        auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
        main_->post([shared] { (*shared)(); });
    }

    bool operator==(const Ref& other) const noexcept { return main_ == other.main_; }
    bool operator!=(const Ref& other) const noexcept { return main_ != other.main_; }

private:
    MainExecutor* main_;
};

inline MainExecutor::Ref MainExecutor::executor() noexcept {
    return Ref(*this);
}

// The test's main thread: nothing runs until runPending().
class ManualMainLoop final : public MainExecutor {
public:
    ~ManualMainLoop();
    void post(Work work) override;
    // Runs queued work, including work queued meanwhile, until none is left; returns how much ran.
    std::size_t runPending();
    std::size_t queued() const;

private:
    mutable std::mutex mutex_;
    std::deque<Work> queue_;
};

} // namespace ferrowin
