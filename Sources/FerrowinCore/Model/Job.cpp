/*
 * Creates jobs, guards their state changes and carries progress between two copies of one job.
 * Changes made through transition are checked against the table in allows, while progressRecord
 * and takeProgress form a pair: the first picks the fields a running job reports, the second
 * merges them into the fuller copy. Times come from the clock passed in, or from the system clock
 * in the shorter overloads.
 */
#include "Model/Job.hpp"

#include "Model/ServiceError.hpp"
#include "Runtime/Clock.hpp"

namespace ferrowin {

bool allows(JobState from, JobState to) {
    using S = JobState;
    switch (from) {
    case S::queued:
        return to == S::running || to == S::cancelled;
    case S::running:
        return to == S::paused || to == S::conflict || to == S::completed || to == S::failed ||
               to == S::cancelled;
    // A paused job cannot go straight back to running; it has to pass through queued first.
    case S::paused:
        return to == S::queued || to == S::cancelled;
    case S::conflict:
        return to == S::running || to == S::paused || to == S::failed || to == S::cancelled;
    case S::failed:
        return to == S::queued || to == S::cancelled;
    case S::completed:
    case S::cancelled:
        return false;
    }
    // Reached only by a value outside the enumerators, which is refused like a final state.
    return false;
}

Job Job::make(OperationKind kind, std::vector<std::string> sources, std::string destination,
              std::optional<std::string> name) {
    return make(kind, std::move(sources), std::move(destination), std::move(name), Clock::system());
}

Job Job::make(OperationKind kind, std::vector<std::string> sources, std::string destination,
              std::optional<std::string> name, const Clock& clock) {
    Job job;
    job.id = Uuid::random();
    job.kind = kind;
    job.sources = std::move(sources);
    job.destination = std::move(destination);
    job.name = std::move(name);
    job.created = clock.wallSeconds();
    job.updated = clock.wallSeconds();
    return job;
}

// Fields not copied here keep their defaults, so an empty sources list in a record does not mean
// the job has none.
Job Job::progressRecord() const {
    Job record;
    record.id = id;
    record.kind = kind;
    record.state = state;
    record.replacementApproved = replacementApproved;
    record.rollbackRequested = rollbackRequested;
    record.retainedCopies = retainedCopies;
    record.retainedCopyCount = retainedCopyCount;
    record.bytes = bytes;
    record.totalBytes = totalBytes;
    record.items = items;
    record.totalItems = totalItems;
    record.speed = speed;
    record.warnings = warnings;
    record.metadataWarningCount = metadataWarningCount;
    record.created = created;
    record.updated = updated;
    return record;
}

// Leaves id, kind and state alone: the caller must match the job and apply a reported state
// itself.
void Job::takeProgress(const Job& reported) {
    const auto either = [](std::optional<bool>& kept, const std::optional<bool>& given) {
        // Absent counts as false and the result is always present: kept true with reported absent
        // stays true, and two absent values become false.
        kept = kept.value_or(false) || given.value_or(false);
    };
    either(replacementApproved, reported.replacementApproved);
    either(rollbackRequested, reported.rollbackRequested);
    // From here on the report replaces what was kept, even with an absent value or an empty list,
    // so lists must arrive whole.
    retainedCopies = reported.retainedCopies;
    retainedCopyCount = reported.retainedCopyCount;
    bytes = reported.bytes;
    totalBytes = reported.totalBytes;
    items = reported.items;
    totalItems = reported.totalItems;
    speed = reported.speed;
    warnings = reported.warnings;
    metadataWarningCount = reported.metadataWarningCount;
    updated = reported.updated;
}

void Job::transition(JobState next) {
    transition(next, Clock::system());
}

void Job::transition(JobState next, const Clock& clock) {
    // Checked before either field is written, so a throw leaves the job as it was.
    if (!allows(state, next))
        throw ServiceError("Invalid job transition: " + std::string(json::nameOf(state)) +
                           " \u2192 " + std::string(json::nameOf(next)));
    state = next;
    updated = clock.wallSeconds();
}

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::Job);
