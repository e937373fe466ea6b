/*
 * Reduces the visible jobs of the queue to display values in one pass, splitting them into active
 * and running lists from which the title, the progress bar and the status line are derived, with
 * no state kept between calls.
 */
#include "Browser/OperationSummary.hpp"

#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Operations/OperationPresentation.hpp"
#include "Text/LanguageRules.hpp"

#include <algorithm>

namespace ferrowin {

OperationSummary OperationSummary::of(const JobViews& visible) {
    OperationSummary summary;
    JobViews active, running;
    for (const Job* job : visible)
        if (!terminal(job->state)) {
            active.push_back(job);
            if (job->state == JobState::running)
                running.push_back(job);
        }
    summary.hidden = visible.empty();
    summary.title =
        active.empty() ? L("Operations")
                       : Localization::count("operations.count", std::int64_t(active.size()),
                                             Localization::bundle(), Localization::currentLocale());
    summary.progressHidden = active.empty();
    // Only running jobs feed the bar, while the title counts the active ones: with one running and
    // two paused jobs the title counts 3, but the fraction covers just the running one.
    const auto progress = OperationProgress::aggregate(running);
    summary.indeterminate = progress.indeterminate;
    summary.fraction = progress.fractionComplete;
    const auto any = [&](JobState state) {
        return std::any_of(active.begin(), active.end(),
                           [&](const Job* job) { return job->state == state; });
    };
    // The first matching state decides the line, so a single failed job among the active ones
    // outranks several running ones.
    if (active.empty())
        summary.line = L("Completed operations");
    else if (any(JobState::failed))
        summary.line = L("Operation failed · View details");
    else if (any(JobState::running))
        summary.line = L("%@ transferred", fileByteCount(progress.bytes));
    else if (any(JobState::paused))
        summary.line = L("Paused · Ready to resume");
    else if (any(JobState::conflict))
        summary.line = L("Waiting for a decision");
    else
        summary.line = L("Waiting in queue");
    return summary;
}

} // namespace ferrowin
