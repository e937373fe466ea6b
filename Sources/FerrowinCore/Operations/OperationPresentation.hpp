#pragma once
// How the queue is shown: the figures of one progress row and of a window's summary, how long
// a finished job stays in the list, and the order of the rows. Pure functions of jobs and the
// time (seconds since 1970).

#include "Model/Job.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ferrowin {

struct OperationProgress {
    std::int64_t bytes = 0;
    std::int64_t total = 0; // 0 when unknown
    std::int64_t speed = 0; // whole bytes per second; 0 when unknown
    std::optional<double> secondsRemaining;
    bool indeterminate = false;
    double fractionComplete = 0;

    OperationProgress() = default;
    explicit OperationProgress(const Job& job);

    std::int64_t remaining() const { return bytes < total ? total - bytes : 0; }
    // The running jobs combined: sums and the fraction, no rate and no estimate.
    static OperationProgress aggregate(const JobViews& jobs);

    bool operator==(const OperationProgress&) const = default;
};

namespace OperationHistory {

// How long a finished job stays visible after its last update.
inline constexpr double lifetime = 60;

bool visible(const Job& job, double now);
// Seconds until the finished job leaves the list (0.01…61), or nothing when it never will or
// already has.
std::optional<double> expiryDelay(const Job& job, double now);
// A stored time that is not finite or lies ahead of now becomes now.
double restoredDate(double stored, double now);

} // namespace OperationHistory

namespace OperationPresentation {

// Active jobs, then failed, paused, queued, and the finished ones, the latest first.
JobViews ordered(const JobViews& jobs);

} // namespace OperationPresentation

} // namespace ferrowin
