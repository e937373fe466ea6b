#pragma once
// The runner's process limits and the footprint the archive processes hold each other to.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace ferrowin::ArchiveResourcePolicy {

inline constexpr std::uint64_t maximumCPUSeconds = 3600;
inline constexpr std::uint64_t maximumOpenFiles = 4096;
inline constexpr std::uint64_t maximumFootprintBytes = 512ULL * 1024 * 1024;
inline constexpr std::uint64_t maximumAddressSpaceBytes = 4ULL << 30;
// The largest file an archive job writes: the logical output budget of an extraction.
inline constexpr std::uint64_t maximumFileBytes = 1ULL << 40;

// The supervisor's address space, and with it the runner's, to maximumAddressSpaceBytes,
// before the supervisor's filter refuses the call. Fails like `applyToRunner`.
void limitAddressSpace();

// CPU 3600 s soft and 3601 s hard, no core files, files up to maximumFileBytes, 4096
// descriptors, no new processes (which
// the kernel does not enforce for root; the seccomp filter does), each capped by the hard limit
// in force. Fails with "Cannot enforce
// archive resource limits: " and the system's text.
void applyToRunner();

// The memory a process holds of its own (resident anonymous and shared memory and swap, not the
// file pages it maps); nothing once it is gone. Fails with "Cannot enforce archive resource
// limits: " and the system's text when it cannot be read of a process still there.
std::optional<std::uint64_t> footprint(pid_t process);

// The supervisor's own footprint: "The archive supervisor exceeded its memory limit.".
void checkSupervisorMemory(pid_t supervisor);
// A helper's: "The archive tool exceeded its memory limit.".
void checkMemory(pid_t helper);
// The runner and the supervisor together.
void checkParserMemory(pid_t runner, pid_t supervisor);
// The runner must be a child of the supervisor in `group`: "The archive parser's ownership
// could not be verified.".
void requireOwnedParser(pid_t runner, pid_t supervisor, pid_t group);

} // namespace ferrowin::ArchiveResourcePolicy
