#pragma once
// One job of kind permissions, inside a worker: the permission bits and (for the selected items
// only) the group of what the user chose in Properties, optionally walking into selected folders
// to give enclosed files and folders a file mode and a folder mode. Every step is anchored on
// open descriptors and re-proved against the identities read before it; an item that no longer
// matches is never touched. Problems with enclosed items become warnings, problems with the
// selected items end the job.

#include "Model/Job.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ferrowin::NativePermissions {

using Emit = std::function<void(const WorkerEvent&)>;
using AfterChange = std::function<void()>;

// Runs the job to its end and returns it completed, after a "completed" event; "progress"
// events come at most every 0.2 s. `checkpointRoot` (when given) and the state database beside
// it are kept out of reach. Throws ServiceError with the user's sentence.
Job apply(Job job, const std::optional<std::string>& checkpointRoot, const Emit& emit,
          const AfterChange& afterChange = {});

} // namespace ferrowin::NativePermissions
