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

void Job::transition(JobState next) {
    transition(next, Clock::system());
}

void Job::transition(JobState next, const Clock& clock) {
    if (!allows(state, next))
        throw ServiceError("Invalid job transition: " + std::string(json::nameOf(state)) +
                           " \u2192 " + std::string(json::nameOf(next)));
    state = next;
    updated = clock.wallSeconds();
}

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::Job);
