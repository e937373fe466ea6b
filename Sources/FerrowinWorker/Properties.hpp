#pragma once
// The "properties" service: what the Properties window shows of a selection — one permission
// entry per item, the groups the user may assign, and the totals of a walk of the selection.

#include "Model/PermissionRecords.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <string>
#include <vector>

namespace ferrowin {

class WorkerOutput;

// Repeated "properties" events, each with the whole details as they stand, then "complete".
void readProperties(const WorkerRequest& request, WorkerOutput& output);

// The entry of one item; fails with "This item is unavailable: <name>" when it cannot be
// examined.
PermissionEntry permissionEntry(const std::string& path);

// The process's supplementary groups and its effective group, each once, ordered by name.
std::vector<PermissionGroup> currentGroups();

} // namespace ferrowin
