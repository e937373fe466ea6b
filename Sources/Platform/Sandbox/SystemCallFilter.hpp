#pragma once
// The seccomp allow-lists behind `restrictSystemCalls`, and the dropping of capabilities that
// comes before every confinement.

#include "Platform/Sandbox/Sandbox.hpp"

namespace ferrowin::platform::sandbox {

// Loads the allow-list of `calls`; every other call fails with EPERM (clone3 with ENOSYS, so
// that the C library falls back to clone, whose flags the filter can read). With
// `refuseTruncation`, `truncate` and `ftruncate` of every descriptor open now are refused too.
// Fails with std::system_error.
void installFilter(SystemCalls calls, bool refuseTruncation);

// A further filter: setpgid only into the group the process is in now. Fails with
// std::system_error.
void keepProcessGroup();

// Empties the bounding set (where this process may), the ambient set and the effective,
// permitted and inheritable sets. Fails with std::system_error.
void dropCapabilities();

} // namespace ferrowin::platform::sandbox
