/*
 * Checks the figures and the order in which jobs are shown. OperationProgress turns a job's raw
 * numbers into bounded ones and adds up several jobs, OperationHistory decides how long a finished
 * job stays visible, and OperationPresentation sorts the list. The jobs are plain values and the
 * time is passed in, so nothing here waits or depends on a clock.
 */
#include "Operations/OperationPresentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferrowin {
namespace {

Job with(JobState state, std::int64_t bytes = 0, std::int64_t total = 0, double speed = 0) {
    Job job;
    job.state = state;
    job.bytes = bytes;
    job.totalBytes = total;
    job.speed = speed;
    return job;
}

// The queue's own jobs, as the presentation is given them.
JobViews views(const std::vector<Job>& jobs) {
    // The views point into the vector, so it must outlive them and must not grow meanwhile.
    JobViews viewed;
    for (const auto& job : jobs)
        viewed.push_back(&job);
    return viewed;
}

OperationProgress aggregate(const std::vector<Job>& jobs) {
    return OperationProgress::aggregate(views(jobs));
}

TEST(OperationProgress, FiguresOfOneJob) {
    // A running job without a total has no known end and is indeterminate; a paused one with the
    // same figures is not.
    const auto running = OperationProgress(with(JobState::running));
    EXPECT_TRUE(running.indeterminate);
    EXPECT_EQ(running.fractionComplete, 0);
    EXPECT_FALSE(running.secondsRemaining);
    EXPECT_FALSE(OperationProgress(with(JobState::paused)).indeterminate);

    const auto over = OperationProgress(with(JobState::running, 150, 100, 10));
    EXPECT_EQ(over.fractionComplete, 1);
    EXPECT_FALSE(over.secondsRemaining);
    EXPECT_EQ(over.remaining(), 0);

    const auto negative = OperationProgress(with(JobState::running, -5, -7));
    EXPECT_EQ(negative.bytes, 0);
    EXPECT_EQ(negative.total, 0);

    // None of these can be divided by to give a time, so the speed is shown as 0 and no time is
    // given.
    for (const double speed : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        const auto p = OperationProgress(with(JobState::running, 10, 100, speed));
        EXPECT_EQ(p.speed, 0);
        EXPECT_FALSE(p.secondsRemaining);
    }
    // The shown speed is cut to a whole 2, but the time uses the exact one: 29 / 2.9 = 10 seconds,
    // where 29 / 2 would give 14.5.
    const auto slow = OperationProgress(with(JobState::running, 0, 29, 2.9));
    EXPECT_EQ(slow.speed, 2);
    EXPECT_DOUBLE_EQ(*slow.secondsRemaining, 10);
    // Converting a double beyond the integer's range is undefined in C++, so the speed has to be
    // capped first.
    EXPECT_EQ(OperationProgress(with(JobState::running, 0, 1, 1e300)).speed,
              std::numeric_limits<std::int64_t>::max());
}

TEST(OperationProgress, AggregateCountsRunningJobsOnly) {
    EXPECT_EQ(aggregate({}), OperationProgress());
    EXPECT_EQ(aggregate({with(JobState::paused, 5, 10)}), OperationProgress());
    // The second job runs without a total, which makes the sum indeterminate and drops the speed
    // of 7 and the time. The queued job is left out; with it the sum would be 51 of 102.
    const auto sum = aggregate({with(JobState::running, 50, 100, 7), with(JobState::running),
                                with(JobState::queued, 1, 2)});
    EXPECT_EQ(sum.bytes, 50);
    EXPECT_EQ(sum.total, 100);
    EXPECT_EQ(sum.fractionComplete, 0.5);
    EXPECT_TRUE(sum.indeterminate);
    EXPECT_EQ(sum.speed, 0);
    EXPECT_FALSE(sum.secondsRemaining);
    const auto big = std::numeric_limits<std::int64_t>::max();
    // Adding the two would overflow a signed integer; the sum stops at the largest value.
    EXPECT_EQ(
        aggregate({with(JobState::running, big, big), with(JobState::running, big, big)}).bytes,
        big);
}

TEST(OperationHistory, FinishedJobsExpireAfterSixtySeconds) {
    const double now = 1000;
    auto done = with(JobState::completed);
    struct Case {
        double updated;
        std::optional<double> delay;
    };
    // The delay is what is left of 60 seconds, but at least 0.01: after 59.995 seconds 0.005 would
    // remain. A date half a second ahead is tolerated and gives 60.5, while one two seconds ahead,
    // or one that is not a number, counts as expired.
    for (const auto& c :
         {Case{now - 59.995, 0.01}, Case{now - 60, std::nullopt}, Case{now + 0.5, 60.5},
          Case{now + 2, std::nullopt}, Case{std::nan(""), std::nullopt}, Case{now - 30, 30}}) {
        done.updated = c.updated;
        const auto delay = OperationHistory::expiryDelay(done, now);
        ASSERT_EQ(delay.has_value(), c.delay.has_value()) << c.updated;
        if (delay) {
            EXPECT_NEAR(*delay, *c.delay, 1e-6);
        }
        EXPECT_EQ(OperationHistory::visible(done, now), c.delay.has_value());
    }
    auto warned = with(JobState::cancelled);
    warned.warnings = {"w"};
    // A thousand seconds old, yet the warning keeps the job visible; only the hidden flag set
    // below overrides that.
    warned.updated = 0;
    EXPECT_TRUE(OperationHistory::visible(warned, now));
    warned.hiddenFromHistory = true;
    EXPECT_FALSE(OperationHistory::visible(warned, now));
    auto failed = with(JobState::failed);
    EXPECT_TRUE(OperationHistory::visible(failed, now));
    // A date in the future or not a number becomes now, which gives the job a full new period; a
    // past date is kept.
    EXPECT_EQ(OperationHistory::restoredDate(now + 1, now), now);
    EXPECT_EQ(OperationHistory::restoredDate(std::nan(""), now), now);
    EXPECT_EQ(OperationHistory::restoredDate(now - 1, now), now - 1);
}

TEST(OperationPresentation, OrdersActiveFailedPausedQueuedThenFinishedLatestFirst) {
    std::vector<Job> jobs{with(JobState::completed), with(JobState::running),
                          with(JobState::queued), with(JobState::cancelled),
                          with(JobState::failed)};
    for (std::size_t i = 0; i < jobs.size(); ++i)
        jobs[i].name = std::string(1, char('A' + i));
    std::string order;
    for (const Job* job : OperationPresentation::ordered(views(jobs)))
        order += *job->name;
    // B runs, E failed, C is queued, and D and A are finished. D follows A in the list and so
    // comes out before it.
    EXPECT_EQ(order, "BECDA");
}

} // namespace
} // namespace ferrowin
