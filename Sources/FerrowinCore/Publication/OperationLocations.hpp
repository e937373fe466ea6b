#pragma once
// Where a job put things: the paths a row of the list of operations reveals, the temporary
// copies a job recorded, whether it needs a lookup of copies left by a cancelled replacement,
// and that lookup itself, which reads the job's checkpoint records and runs in a worker.

#include "Model/Job.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ferrowin::OperationLocations {

struct Recovery {
    std::vector<FilePair> locations; // at most 100; source and staged copy only
    std::int64_t count = 0;          // distinct copies found, may exceed the list
    std::int64_t unreadable = 0;     // sources whose records or paths could not be used
};

// The job's recorded copies: of the first 100, those with valid paths, each destination once.
std::vector<FilePair> retained(const Job& job);
std::vector<FilePair> targets(const Job& job);
// A cancelled copy, move, archive or extract with an approved replacement, a requested
// rollback and no complete record of retained copies.
bool canRecover(const Job& job);
// What the lookup reads of a job: its id, kind, state and flags, sources, destination and
// recorded copies. A job's results and bindings stay behind, so the request stays within the
// frame its enqueued record was measured against, however many items the job had finished.
Job lookupRecord(const Job& job);
// Reads "<sha256(source)>.replacement.json" of each source in the job's checkpoint folder.
// Throws "This operation does not need a temporary-copy lookup." and the errors of progress,
// which is called once per distinct source before it is examined.
Recovery recover(const Job& job, const std::string& checkpointRoot,
                 const std::function<void()>& progress);

} // namespace ferrowin::OperationLocations
