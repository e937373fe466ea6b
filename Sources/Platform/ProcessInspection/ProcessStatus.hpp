#pragma once
// What the kernel reports about a process through /proc: whether it is stopped, and how much
// memory it holds. Callers keep the process unreaped (a pidfd), so the id cannot name another.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrowin::platform {

// True when the process is stopped by a signal or by a tracer; false otherwise and when its
// state cannot be read.
bool processStopped(pid_t pid) noexcept;

// Resident anonymous and shared memory plus swap, in bytes (RssAnon + RssShmem + VmSwap);
// nullopt when the status cannot be read or lacks one of them.
std::optional<std::uint64_t> memoryFootprint(pid_t pid) noexcept;

// The two readings above, from the text of /proc/<pid>/stat and /proc/<pid>/status.
bool stoppedInStat(std::string_view stat) noexcept;
std::optional<std::uint64_t> footprintInStatus(std::string_view status) noexcept;

} // namespace ferrowin::platform
