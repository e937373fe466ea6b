#pragma once
// Recovery records of a job's checkpoint folder read back defensively. The rest of the cleanup
// of an old destination after an atomic swap belongs here too.

#include <cstdint>
#include <string>
#include <vector>

namespace ferrowin::AtomicReplacementCleanup {

inline constexpr std::uint64_t recordCap = 134217728; // 128 MiB

// The whole content of a plain regular file of at most 128 MiB, never through a symbolic link;
// the size is checked before anything is read and the bytes read are held to the same cap.
// Throws "The previous destination proof is unavailable", "… is invalid or too large" or
// "… is incomplete or too large" (the texts name the proof whatever record is read).
std::vector<std::uint8_t> read(const std::string& path);

} // namespace ferrowin::AtomicReplacementCleanup
