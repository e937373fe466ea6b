#pragma once
// Forcing an item or folder entry to stable storage for a job, with the two tolerated failures:
// a folder on a volume that cannot flush folder entries costs one job warning, and a folder the
// user may not open costs the caller's warning when one is given. Inside the state folder (the
// folder of all checkpoint folders) nothing is tolerated, so the journals are always durable or
// the job fails.

#include "Model/Job.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/SideFlushes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class Synchronizer {
public:
    // path → descriptor, or negative with errno set.
    using OpenOperation = std::function<int(const std::string& path)>;
    // path, descriptor → 0, or non-zero with errno set.
    using SynchronizeOperation = std::function<int(const std::string& path, int fd)>;

    static constexpr const char* unsupportedVolumeWarning =
        "This volume cannot synchronize folder entries. Recovery after a server or power "
        "failure depends on the volume.";

    // `job` receives the warnings and names the kind in messages; it must outlive this object.
    // Absent operations are the platform's open-for-flush and fsync.
    Synchronizer(Job& job, std::string stateFolder, OpenOperation open = {},
                 SynchronizeOperation synchronize = {});

    // Flushes the regular file or folder at path; other kinds of item are left alone. Throws the
    // system-call failure of "accessing the item", "opening the item for synchronization" or
    // "synchronizing the item".
    void synchronize(const std::string& path,
                     const std::optional<std::string>& permissionDeniedWarning = std::nullopt);

    // Flushes each item as `synchronize` does, the flushes side by side: a volume that commits
    // its journal for a flush commits once for flushes that wait together.
    void synchronizeTogether(const std::vector<std::string>& paths);

    // Puts everything written on the volume of the folder at path on stable storage at once (a
    // batch of new records or items); throws the system-call failure of "synchronizing the item".
    void synchronizeVolume(const std::string& path);

    // The injected flush of one open descriptor (for steps that hold their own descriptor).
    int synchronizeDescriptor(const std::string& path, int fd) const;

    const std::string& stateFolder() const noexcept { return stateFolder_; }

private:
    struct Opened {
        std::string path;
        bool folder = false;
        platform::UniqueFd fd;
    };
    // The item opened for its flush; nothing when it is not one to flush or its refusal is
    // accepted.
    std::optional<Opened> open(const std::string& path,
                               const std::optional<std::string>& permissionDeniedWarning);
    // The flush's errno, 0 when it succeeded.
    int flush(const Opened& item) const;
    void finish(Opened& item, int error, const std::optional<std::string>& permissionDeniedWarning);
    bool acceptRefusal(const std::string& path, bool folder, int error,
                       const std::optional<std::string>& warning);

    Job& job_;
    std::string stateFolder_;
    OpenOperation open_;
    SynchronizeOperation synchronize_;
    // Shared by copies of this object; its threads end with the last of them.
    std::shared_ptr<SideFlushes> sideFlushes_ = std::make_shared<SideFlushes>();
};

} // namespace ferrowin
