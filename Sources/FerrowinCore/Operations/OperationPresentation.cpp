/*
 * Computes the progress figures, remaining display time and row order of jobs from the values
 * passed in, keeping no state. The figures of a single job are worked out in the OperationProgress
 * constructor, and aggregate() builds one such object per running job and sums them. For finished
 * jobs without warnings, visible() defers to expiryDelay(), so the list and its timer follow the
 * same rule.
 */
#include "Operations/OperationPresentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ferrowin {
namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

bool finished(const Job& job) {
    return job.state == JobState::completed || job.state == JobState::cancelled;
}

// Any overflow gives the largest value. That suits the callers here, whose operands are never
// negative.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? int64Max : sum;
}

} // namespace

// Negative counts are taken as 0. With 300 of 1000 bytes done at a speed of 100, the estimate is 7
// seconds and the fraction 0.3.
OperationProgress::OperationProgress(const Job& job)
    : bytes(std::max<std::int64_t>(job.bytes, 0)),
      total(std::max<std::int64_t>(job.totalBytes, 0)) {
    std::optional<double> estimate;
    if (std::isfinite(job.speed) && job.speed > 0) {
        // The constant is 2^63, the first double too large for the integer; converting it would be
        // undefined. A speed of 0.5 is stored as 0, yet the estimate still uses the exact rate.
        speed =
            job.speed >= 9223372036854775808.0 ? int64Max : static_cast<std::int64_t>(job.speed);
        if (job.totalBytes > bytes)
            estimate = static_cast<double>(total - bytes) / job.speed;
    }
    // A tiny speed can make the division infinite; the result is held at the largest finite
    // double.
    if (estimate && *estimate > 0)
        secondsRemaining = std::min(*estimate, std::numeric_limits<double>::max());
    if (job.totalBytes > 0) {
        fractionComplete = std::min(static_cast<double>(bytes) / static_cast<double>(total), 1.0);
        indeterminate = false;
    } else {
        fractionComplete = 0;
        indeterminate = job.state == JobState::queued || job.state == JobState::running;
    }
}

OperationProgress OperationProgress::aggregate(const JobViews& jobs) {
    OperationProgress result;
    double done = 0;
    double size = 0;
    for (const Job* each : jobs) {
        const Job& job = *each;
        if (job.state != JobState::running)
            continue;
        const OperationProgress progress(job);
        result.bytes = saturatingAdd(result.bytes, progress.bytes);
        result.total = saturatingAdd(result.total, progress.total);
        result.indeterminate = result.indeterminate || progress.indeterminate;
        // Each job's share is capped at its own total, so an overrun cannot stand in for another
        // job's missing bytes: 150 of 100 and 0 of 100 give 0.5, not 0.75. A job of unknown total
        // adds nothing to either sum.
        done += static_cast<double>(std::min(progress.total, progress.bytes));
        size += static_cast<double>(progress.total);
    }
    result.fractionComplete = size > 0 ? std::min(done / size, 1.0) : 0;
    return result;
}

namespace OperationHistory {

std::optional<double> expiryDelay(const Job& job, double now) {
    if (!finished(job) || job.hiddenFromHistory.value_or(false) || !job.warnings.empty())
        return std::nullopt;
    // An update time up to one second ahead of now is accepted. At 0.5 seconds ahead the age is
    // -0.5 and the delay 60.5, which is why the upper bound below is 61.
    if (!std::isfinite(now) || !std::isfinite(job.updated) || job.updated > now + 1)
        return std::nullopt;
    const double age = now - job.updated;
    if (!std::isfinite(age) || age >= lifetime)
        return std::nullopt;
    return std::clamp(lifetime - age, 0.01, 61.0);
}

bool visible(const Job& job, double now) {
    if (!finished(job))
        return true;
    if (job.hiddenFromHistory.value_or(false))
        return false;
    // This must come before expiryDelay(), which returns nothing for a job with warnings and would
    // make it disappear.
    if (!job.warnings.empty())
        return true;
    return expiryDelay(job, now).has_value();
}

double restoredDate(double stored, double now) {
    return std::isfinite(stored) && stored <= now ? stored : now;
}

} // namespace OperationHistory

namespace OperationPresentation {
namespace {

int group(JobState state) {
    switch (state) {
    case JobState::running:
    case JobState::conflict:
        return 0;
    case JobState::failed:
        return 1;
    case JobState::paused:
        return 2;
    case JobState::queued:
        return 3;
    case JobState::completed:
    case JobState::cancelled:
        return 4;
    }
    return 4;
}

} // namespace

JobViews ordered(const JobViews& jobs) {
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Positions are sorted instead of jobs so that ties can be settled by position: finished jobs
    // run backwards, the rest keep their order. Completed A, queued B, completed C, running D
    // become D, B, C, A.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int ga = group(jobs[a]->state), gb = group(jobs[b]->state);
        if (ga != gb)
            return ga < gb;
        return ga == 4 ? a > b : a < b;
    });
    JobViews result;
    result.reserve(jobs.size());
    for (const auto i : order)
        result.push_back(jobs[i]);
    return result;
}

} // namespace OperationPresentation
} // namespace ferrowin
