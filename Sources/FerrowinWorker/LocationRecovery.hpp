#pragma once
// The "operation-locations" service: the temporary copies a cancelled replacement left, read
// from the job's checkpoint records.

#include "Protocol/WorkerRequest.hpp"

#include <cstdint>
#include <string>

namespace ferrowin {

class WorkerOutput;

// A "progress" per distinct source, one "operation-locations" with the pairs and their count,
// then "complete". Fails with "Missing operation history" without a job, and with the lookup's
// own refusal for a job that needs none.
void recoverLocations(const WorkerRequest& request, WorkerOutput& output);

// The note for records that could not be read, the numbers in the user's formatting.
std::string unreadableLocationsMessage(std::int64_t count, std::int64_t unreadable);

} // namespace ferrowin
