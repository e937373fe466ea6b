#pragma once
// The "checksum" service: the SHA-256 of the file version a request's checksum input names.

#include "Protocol/WorkerRequest.hpp"

namespace ferrowin {

class WorkerOutput;

// "checksum-progress" events, then "checksum-result" or "checksum-failure", then "complete".
// An invalid request fails with ChecksumError(invalidInput) before any file is opened; any
// other error (a failed write) passes on.
void calculateChecksum(const WorkerRequest& request, WorkerOutput& output);

} // namespace ferrowin
