#pragma once
// Confinement of a helper process in place of the platform sandbox: no capabilities and no new
// privileges, a seccomp allow-list of the system calls the helper needs (every other call fails
// with EPERM), and Landlock domains that first forbid every change to the file system, signals
// and abstract sockets beyond the domain, and then narrow reading to named paths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::platform {

// The system calls a confined helper may make. Every set holds what any helper needs (memory,
// threads, reading files, descriptors, time, signals to itself); none holds sockets, io_uring,
// tracing, BPF, name spaces, mounts, kexec, or a descriptor owner that the kernel signals.
enum class SystemCalls {
    // A helper that only reads and draws: threads, but no new processes and no program.
    reading,
    // The extraction runner: also creates, removes, renames and restores items; no processes.
    extracting,
    // An archive tool: what extracting allows, and the execution of the tool.
    tool,
    // The archive supervisor: what tool allows, and the start of the runner (new processes and
    // their socket pair); no signal reaches another process or a process group, the runner
    // included.
    supervising,
};

// No capabilities, no new privileges, a Landlock domain in which nothing can be written,
// created, removed, renamed into or executed, except beneath `writable` when it is given, and
// the filter of `SystemCalls::reading`. Fails with std::system_error; a kernel without
// Landlock fails too.
void confineProcess(const std::optional<std::string>& writable = std::nullopt);

// A further Landlock domain: files and folders can be read only at or beneath `readable`
// (paths that do not exist are left out); it lets items be linked or renamed across the folders
// beneath them wherever the domains of changes do. Fails with std::system_error.
void restrictReading(const std::vector<std::string>& readable);

// No new privileges and the filter of `calls`. A filter adds to the ones in
// force, so a process ends up with the calls every one of them allows. Where the kernel's
// Landlock cannot refuse truncation, `ftruncate` of a descriptor open at this moment and
// `truncate` are refused here instead. Fails with std::system_error.
void restrictSystemCalls(SystemCalls calls);

// From now on this process, and every process it starts, stays in the process group it is in:
// no setpgid into another group, nor into a new one. Fails with std::system_error.
void keepProcessGroup();

// A Landlock domain in which the file system can be changed only beneath `writable` and
// programs can be run only from beneath `executable`, and, where the kernel can scope them,
// signals and abstract sockets reach no process outside the domain. Fails with
// std::system_error; a kernel without Landlock fails too.
void restrictChanges(const std::vector<std::string>& writable,
                     const std::vector<std::string>& executable);

// Empties the capability sets, and the bounding set where this process may, so that nothing
// it executes gains one. A process without capabilities can no longer read the executable of
// a peer that has some (a parent of root): prove the parent first. Fails with
// std::system_error.
void dropCapabilities();

// Bounds the address space this process may still map to `bytes` (beyond what a sanitizer
// reserved at start, in the test tree), capped at the hard limit in force; the filters refuse
// any later change. Fails with std::system_error.
void limitAddressSpace(std::uint64_t bytes);

// What the kernel says of this process's confinement. Asked of the kernel, not read from
// /proc/self/status: an archive runner cannot read its own entry there. Fails with
// std::system_error when the kernel does not answer.
struct ConfinementState {
    bool noNewPrivileges = false;
    bool filtered = false;       // a seccomp filter is in force
    bool noCapabilities = false; // no effective capability
};
ConfinementState confinementState();

// Whether this process runs under no new privileges, a seccomp filter and no effective
// capability, and creating a file in `probeFolder` is refused.
bool runsConfined(const std::string& probeFolder);

// The Landlock version this process confines itself with: the kernel's, or less after
// `limitLandlockVersion`.
int landlockVersion();

// Confines as if the kernel knew Landlock only up to `version`, as an older kernel does.
void limitLandlockVersion(int version);

// In the sanitized test tree, the variable whose number limits the Landlock version of every
// process that confines itself (the helpers receive it), so that confinement is tested as on an
// older kernel.
inline constexpr const char* testLandlockVersionVariable = "TARNQUILL_TEST_LANDLOCK_VERSION";

// In the sanitized test tree, the variable naming a file that every thread of a helper tries to
// read, and to create one beside, after each Landlock domain (the helpers receive it): a thread
// answered otherwise than the one that took the domain on ends the helper.
inline constexpr const char* testConfinementProbeVariable = "TARNQUILL_TEST_CONFINEMENT_PROBE";

} // namespace ferrowin::platform
