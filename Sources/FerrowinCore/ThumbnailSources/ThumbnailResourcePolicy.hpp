#pragma once
// The kernel resource limits the thumbnail helper puts on itself before it serves anything, and
// the memory footprint its parent allows it.

#include <cstdint>
#include <map>
#include <string>

namespace ferrowin::ThumbnailResourcePolicy {

inline constexpr std::uint64_t maximumFootprintBytes = 0x20000000;
inline constexpr std::uint64_t maximumCPUSeconds = 10;
inline constexpr std::uint64_t maximumAddressSpaceBytes = 4ULL << 30;

// The address space to maximumAddressSpaceBytes, before the confinement refuses the call: the
// footprint poll alone would let a decoder map gigabytes between two polls. Fails like `apply`.
void limitAddressSpace();

// CPU time 10 s soft and 11 s hard, no core files, files written up to 64 MiB and 256 open
// descriptors, each capped by the hard limit already in force. The process limit is left as it
// is: it also counts threads, and the seccomp filter already refuses new processes.
// Fails with "Cannot configure thumbnail resource limits: " and the system's text; limits set
// before the failure stay set.
void apply();

// Always maximumFootprintBytes: no environment entry raises or lowers it.
std::uint64_t footprintBudget(const std::map<std::string, std::string>& environment);

} // namespace ferrowin::ThumbnailResourcePolicy
