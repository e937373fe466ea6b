#pragma once
// The one request a helper process serves: which service, on which locations, with which
// payload. Encoded as one frame under Wire::maxFrame.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/Checksum.hpp"
#include "Model/Job.hpp"
#include "Model/RenameOptions.hpp"
#include "Model/SearchOptions.hpp"
#include "Protocol/ArchiveCapability.hpp"
#include "Protocol/Service.hpp"
#include "Protocol/ThumbnailInput.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

inline constexpr std::int64_t protocolVersion = 1;
// The most paths one request of a selection service ("properties", "file-drop", …) carries.
inline constexpr std::size_t maximumSelectionPaths = 10000;

struct WorkerRequest {
    std::int64_t version = protocolVersion;
    Uuid id;
    Service service = Service::directory;
    std::string path; // empty for the services without a location
    std::optional<std::vector<std::string>> paths;
    std::optional<bool> basicMetadata;
    std::optional<bool> lowPriority;
    std::optional<ChecksumInput> checksumInput;
    std::optional<std::string> expectedThumbnailVersion;
    std::optional<ThumbnailInput> thumbnailInput;
    std::optional<ArchiveLaunchIdentity> archiveIdentity; // decided by the client, never the caller
    std::optional<RenameOptions> renameOptions;
    SearchOptions search;
    std::optional<Job> job;
    double size = 128.0; // thumbnail edge length in points

    // Version 1, a fresh id, the default search and size 128.
    static WorkerRequest make(Service service, std::string path,
                              std::optional<Job> job = std::nullopt);

    // Whether the request may be served: the protocol version, explicit absolute locations, the
    // kind of location and payload each service takes, the selection limits, the search
    // criteria (but for the file extension, whose letters the searching worker checks by
    // Unicode's tables) and the thumbnail parameters. Fails with the first refusal's error: a
    // ServiceError, or the unchanged error of the checksum contract, the thumbnail input or the
    // job output budget. Pure; it may run any number of times on both sides of the channel.
    void validateLocations() const;

    static constexpr auto jsonFields() {
        using R = WorkerRequest;
        using json::field;
        return std::tuple{field("version", &R::version),
                          field("id", &R::id),
                          field<ServiceCodec>("service", &R::service),
                          field("path", &R::path),
                          field("paths", &R::paths),
                          field("basicMetadata", &R::basicMetadata),
                          field("lowPriority", &R::lowPriority),
                          field("checksumInput", &R::checksumInput),
                          field("expectedThumbnailVersion", &R::expectedThumbnailVersion),
                          field("thumbnailInput", &R::thumbnailInput),
                          field("archiveIdentity", &R::archiveIdentity),
                          field("renameOptions", &R::renameOptions),
                          field("search", &R::search),
                          field("job", &R::job),
                          field("size", &R::size)};
    }
};

} // namespace ferrowin

FERROWIN_JSON_EXTERN(ferrowin::WorkerRequest);
