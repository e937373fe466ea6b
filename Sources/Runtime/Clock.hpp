#pragma once
// Time for the rest of the system: a monotonic clock for deadlines and silence, the wall clock
// for stamps, and sleeping. Tests use VirtualClock, whose time moves only when they advance it.

#include "Runtime/Async.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace ferrowin {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~Clock() = default;

    // Monotonic now: never steps with the wall clock.
    virtual TimePoint now() const = 0;
    // Wall-clock seconds since 1970-01-01 UTC.
    virtual double wallSeconds() const = 0;
    // Completes once the duration has passed on this clock; a cancelled sleep throws.
    virtual Awaitable<void> sleepFor(Duration duration) = 0;
    // Completes once now() has reached the deadline; a cancelled sleep throws.
    virtual Awaitable<void> sleepUntil(TimePoint deadline) = 0;

    // The process's real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    double wallSeconds() const override;
    Awaitable<void> sleepFor(Duration duration) override;
    Awaitable<void> sleepUntil(TimePoint deadline) override;
};

// Time stands still until advance(); sleepers whose deadline is reached then complete, in
// deadline order, on their own executors. A sleep until a deadline already reached completes
// at once.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double wallStart = 1'700'000'000.0) : wallStart_(wallStart) {}

    TimePoint now() const override;
    double wallSeconds() const override;
    Awaitable<void> sleepFor(Duration duration) override;
    Awaitable<void> sleepUntil(TimePoint deadline) override;

    void advance(Duration duration);
    std::size_t sleepers() const;

private:
    struct Sleeper {
        std::uint64_t id;
        std::unique_ptr<detail::Pending<>> pending;
    };
    struct Sleep;
    struct State {
        mutable std::mutex mutex;
        TimePoint now{};
        std::uint64_t nextId = 0;
        std::multimap<TimePoint, Sleeper> sleepers;
    };

    double wallStart_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ferrowin
