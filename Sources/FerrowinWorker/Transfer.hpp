#pragma once
// A "transfer" request whose job the transfer engine carries out (copy, move, rename): one
// engine on the checkpoint root, its events on the worker's output and its conflicts put to
// the parent.

#include "Model/Job.hpp"
#include "Protocol/Conflict.hpp"

#include <functional>

namespace ferrowin {

class WorkerOutput;

// Writes one "conflict" event and blocks for the parent's answer.
using ConflictResolver = std::function<ConflictReply(const Conflict&)>;

// Runs the job once; the engine's own events tell the parent how it went.
void runTransfer(const Job& job, WorkerOutput& output, const ConflictResolver& resolve);

} // namespace ferrowin
