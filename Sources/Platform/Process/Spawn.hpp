#pragma once
// Launching a helper: the executable is an open descriptor, checked against the launch
// constraint by hashing that very descriptor, and then run by execveat(AT_EMPTY_PATH), so the
// file that was checked is the file that runs. The child gets standard input, output and error,
// the inherited descriptors it is given, and nothing else: every other descriptor is closed
// before the helper's code runs. The child's pid is pinned by a pidfd.

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin::platform {

class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Environment = std::map<std::string, std::string>;

// This process's own environment, read once from its environment block.
Environment currentEnvironment();

// The inherited-descriptor slots: the descriptors a child may get beyond standard input, output
// and error are 3, 4 and 5, three slots as a task has three registered ports. A slot number
// that a helper reads from its environment must name one of them.
inline constexpr int firstInheritedSlot = 3;
inline constexpr int inheritedSlotCount = 3;
constexpr bool isInheritedSlot(long long slot) {
    return slot >= firstInheritedSlot && slot < firstInheritedSlot + inheritedSlotCount;
}

struct InheritedDescriptor {
    int source = -1;
    int slot = -1; // the child's descriptor number; in the inherited-descriptor range
};

struct SpawnRequest {
    int executable = -1;                    // an open descriptor of the executable file
    std::string name;                       // the child's argv[0]
    std::vector<std::string> arguments;     // the rest of argv; helpers get none
    std::optional<Environment> environment; // nothing: this process's own environment
    int standardInput = -1;                 // -1: the null device
    int standardOutput = -1;                // -1: the null device
    int standardError = -1;                 // -1: the null device
    std::vector<InheritedDescriptor> inherited;
    // The launch constraint: when present, the executable's code-directory hash must be one
    // of these, or nothing is launched.
    std::optional<std::vector<Bytes>> allowedCodeHashes;
    // The kernel kills the child (SIGKILL) when the thread that spawned it ends.
    bool endsWithLaunchingThread = false;
};

class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ChildProcess(ChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)),
          reaped_(std::exchange(other.reaped_, true)) {}
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child nobody waited for is killed and reaped; where this process may not signal it, it is
    // left to whatever ends it (a tether).
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }
    int pidfd() const noexcept { return pidfd_.get(); }

    // Sends a signal through the pidfd; false once the child has been reaped or on failure
    // (EPERM where a filter refuses the call).
    bool signal(int number) const noexcept;
    // Waits for the end and reaps: the exit status, or 128 plus the signal that ended it.
    int wait();
    bool reaped() const noexcept { return reaped_; }

private:
    void killAndReap() noexcept;

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    bool reaped_ = false;
};

// Fails with LaunchError when the constraint refuses the executable, when the file changed
// between its check and its start, or when the system cannot start it.
ChildProcess spawn(const SpawnRequest& request);

} // namespace ferrowin::platform
