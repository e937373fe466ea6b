#pragma once
// Each archive helper's proof, before it does anything else, that it runs confined as the
// executable it claims to be; and the requesting side's check that an archive job carries the
// code hashes of both helpers.
//
// The supervisor restricts its own system calls at start (it may start the runner, nothing else)
// and takes on its Landlock domain once it knows its output folder; the runner inherits both and
// narrows them again before it reads any archive data.

#include "Protocol/ArchiveCapability.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::ArchiveIsolation {

inline constexpr const char* supervisorName = "FerrowinArchiveWorker";
inline constexpr const char* runnerName = "FerrowinArchiveRunner";

// Fails with "The archive helper identity is missing. Rebuild Ferrowin." or the launch policy's
// error.
void requireLaunchIdentity(const std::optional<ArchiveLaunchIdentity>& identity);

// The supervisor's filter: no sockets and no tracing; processes may be started.
void confineSupervisor();
// Once the supervisor has joined the task's process group: neither it nor its runner may join
// another.
void keepSupervisorGroup();
// The supervisor's Landlock domain, after its parent is proved: no capabilities, changes only
// beneath the output folder, programs only from the helpers' folder and the system's.
void restrictSupervisorFiles(const std::string& outputFolder);

// Once the supervisor holds its inputs: reading only `readable` (its inputs, output and source
// folder), the helpers' folder, its own entry of /proc and the files a tool needs
// (`toolFiles`), which the runner inherits.
void restrictSupervisorReading(const std::vector<std::string>& readable);

// The runner's further domain before it works: reading only `readable` (and, for a tool, the
// tool's files), changes only beneath `writable`, and no new processes; a tool may still be
// executed, an in-process extraction may not.
void confineRunner(const std::vector<std::string>& readable, const std::string& writable,
                   bool executesTool);

// No new privileges, a seccomp filter, this executable's expected name, and (for the runner,
// whose parent gave it its domain) a refused write beside its own executable. Fails with "The
// archive helper's isolation could not be verified." when its own state cannot be read, and
// "The archive helper is not isolated. Rebuild Ferrowin." otherwise.
bool requireSandbox(bool inheriting);

// The folder of this process's own executable.
std::string executableFolder();

} // namespace ferrowin::ArchiveIsolation
