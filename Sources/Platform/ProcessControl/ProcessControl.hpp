#pragma once
// Watching and steering a child from outside: whether it still runs, is stopped or how much
// memory it holds (from /proc), its group's signals and its priority. Callers keep the child
// unreaped behind a pidfd, so its id, and the id of the group it leads, name no other process.

#include "Platform/Process/Spawn.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

// True while the process behind the pidfd has not exited; never reaps it.
bool processRunning(int pidfd) noexcept;

// Sends the signal to the process group the pid leads; ignores the result (a group that does
// not exist yet is no error). Pids below 2 are refused, as -0 and -1 name other groups.
void signalProcessGroup(pid_t leader, int signal) noexcept;

// The signal to the child's group first, so that the helper's own children get it with the
// helper, then to the child through its pidfd unless it leads that group. It gets the signal
// once: a second SIGCONT, after the first has let it run on, would cancel a stop it has taken
// since (a tracer attaching, which would then wait for that stop for ever).
void signalGroupThenProcess(const ChildProcess& process, int signal) noexcept;

// Background priority for CPU and disk: the lowest nice value and the idle I/O class.
void lowerPriority(pid_t pid) noexcept;

// True when the process is stopped by a signal or by a tracer; false otherwise and when its
// state cannot be read.
bool processStopped(pid_t pid) noexcept;

// Resident anonymous and shared memory plus swap of the process's address space, in bytes
// (RssAnon + RssShmem + VmSwap), read from any of its threads that still holds it; 0 when none
// does any more (the process is exiting and its memory is being released); nullopt when the
// status cannot be read or a memory line is missing or malformed.
std::optional<std::uint64_t> memoryFootprint(pid_t pid) noexcept;

// The readings above, from the text of /proc/<pid>/stat, of one /proc/<pid>/status and of the
// statuses of all of a process's threads.
bool stoppedInStat(std::string_view stat) noexcept;
std::optional<std::uint64_t> footprintInStatus(std::string_view status) noexcept;
std::optional<std::uint64_t> footprintOfThreads(const std::vector<std::string>& statuses) noexcept;

} // namespace ferrowin::platform
