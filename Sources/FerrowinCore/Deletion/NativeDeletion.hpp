#pragma once
// The permanent deletion of one job inside the worker: the selection proved against the job's
// bindings, a recovery plan ("deletion.json") and, for selected folders, the sealed contents
// record written before anything is removed, then the removal walk through open descriptors that
// proves every item again right before removing it. Resumable from the checkpoint folder after
// any interruption; nothing the record does not name is ever removed.

#include "Model/Job.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <functional>
#include <string>

namespace ferrowin::NativeDeletion {

using Emit = std::function<void(const WorkerEvent&)>;
using Callback = std::function<void()>;

// Runs the job to its end under its lease in <root>/<JOB-ID> and returns it completed, after
// one "progress" event first and one "completed" event last. `afterRemoval`, when given, runs
// after each removed item (crash tests). Every failure is thrown.
Job apply(Job job, const std::string& root, const Emit& emit, const Callback& afterRemoval = {});

} // namespace ferrowin::NativeDeletion
