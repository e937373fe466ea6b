#pragma once
// Confinement of a helper process in place of the platform sandbox: no new privileges, a
// seccomp filter that refuses new processes, sockets and tracing, and Landlock domains that
// first forbid every change to the file system and then narrow reading to named paths.

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::platform {

// No new privileges, the seccomp filter, and a Landlock domain in which nothing can be written,
// created, removed, renamed into or executed, except beneath `writable` when it is given.
// Fails with std::system_error; a kernel without Landlock fails too.
void confineProcess(const std::optional<std::string>& writable = std::nullopt);

// A further Landlock domain: files and folders can be read only at or beneath `readable`
// (paths that do not exist are left out). Fails with std::system_error.
void restrictReading(const std::vector<std::string>& readable);

// No new privileges and a seccomp filter that refuses sockets and tracing, and also new
// processes (with the socket pairs their launch needs) and program execution unless they are
// allowed: the archive helpers' filters.
void restrictSystemCalls(bool allowProcesses, bool allowExecution);

// A Landlock domain in which the file system can be changed only beneath `writable` and
// programs can be run only from beneath `executable`. Fails with std::system_error; a kernel
// without Landlock fails too.
void restrictChanges(const std::vector<std::string>& writable,
                     const std::vector<std::string>& executable);

// Whether this process runs under no new privileges and a seccomp filter, and creating a file
// in `probeFolder` is refused.
bool runsConfined(const std::string& probeFolder);

} // namespace ferrowin::platform
