#pragma once
// The code hashes of the helpers the application may launch, read once from the bundle's
// worker identity list. Every helper launched under a policy carries the launch constraint
// made from it, and the bootstrap handshake accepts only those hashes as the peer.

#include "Codec/Data.hpp"
#include "Protocol/ArchiveCapability.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {
namespace platform {
struct SpawnRequest;
}

struct WorkerLaunchPolicy {
    std::int64_t version = 1;
    std::vector<Data> hashes; // the general worker, FerrowinWorker
    std::optional<std::vector<Data>> thumbnailHashes;
    std::optional<std::vector<Data>> archiveHashes;
    std::optional<std::vector<Data>> archiveRunnerHashes;

    static constexpr const char* invalidPolicy =
        "The worker identity policy is invalid. Rebuild Ferrowin.";
    static constexpr const char* invalidArchivePolicy =
        "The archive identity policy is invalid. Rebuild Ferrowin.";
    static constexpr const char* notPackaged = "Run the packaged Ferrowin application.";
    static constexpr const char* unverifiedIdentity =
        "Ferrowin's signed worker identity could not be verified. Rebuild or reinstall the "
        "application.";
    // The worker identity list, relative to the bundle's "Contents" folder.
    static constexpr const char* identityListResource = "Resources/WorkerIdentity.plist";

    // Checks every list present against the hash list rule; version 1.
    static WorkerLaunchPolicy
    make(std::vector<Data> hashes, std::optional<std::vector<Data>> thumbnailHashes = std::nullopt,
         std::optional<std::vector<Data>> archiveHashes = std::nullopt,
         std::optional<std::vector<Data>> archiveRunnerHashes = std::nullopt);

    WorkerLaunchPolicy thumbnailPolicy() const;
    ArchiveLaunchIdentity archiveIdentity() const;
    // Puts the launch constraint on a process that is not launched yet: its executable's code
    // hash must be one of `hashes`.
    void apply(platform::SpawnRequest& process) const;

    // The policy of the running application, from the worker identity list its own seal
    // covers. Never returns nothing; fails with one of the messages above, a read error or the
    // property-list decoder's error.
    static std::optional<WorkerLaunchPolicy> loadRunningApp();

    // The identity list's form: a property list of one dictionary; decoding applies no rule.
    static WorkerLaunchPolicy decodePropertyList(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> encodePropertyList() const;

    bool operator==(const WorkerLaunchPolicy&) const = default;
};

} // namespace ferrowin
