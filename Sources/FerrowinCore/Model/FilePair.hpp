#pragma once
// What one finished item of a job was and what it became, with the versions and identities that
// let a later undo, refresh or recovery prove both are still what the job left behind.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"

#include <optional>
#include <string>

namespace ferrowin {

// Names the permission-mapping journal record an item's permissions were taken from.
struct PermissionMappingOrigin {
    Uuid jobID;
    std::string record; // 64 lower-case hexadecimal characters, checked where the record is read

    static constexpr auto jsonFields() {
        return std::tuple{json::field("jobID", &PermissionMappingOrigin::jobID),
                          json::field("record", &PermissionMappingOrigin::record)};
    }
    bool operator==(const PermissionMappingOrigin&) const = default;
};

struct FilePair {
    std::string source; // empty when the job created the item
    std::string destination;
    std::optional<std::string> sourceSignature;
    std::optional<std::string> destinationSignature;
    std::optional<std::string> destinationIdentity;      // "<device>:<inode>"
    std::optional<std::string> destinationEntryIdentity; // "<device>:<inode>:<type>"
    std::optional<std::string> sourceParentIdentity;
    std::optional<std::string> destinationParentIdentity;
    std::optional<std::string> createdFileSignature;
    std::optional<bool> replacedExisting;
    std::optional<PermissionMappingOrigin> permissionMappingOrigin;

    FilePair() = default;
    FilePair(std::string source, std::string destination)
        : source(std::move(source)), destination(std::move(destination)) {}

    static constexpr auto jsonFields() {
        using P = FilePair;
        using json::field;
        return std::tuple{field("source", &P::source),
                          field("destination", &P::destination),
                          field("sourceSignature", &P::sourceSignature),
                          field("destinationSignature", &P::destinationSignature),
                          field("destinationIdentity", &P::destinationIdentity),
                          field("destinationEntryIdentity", &P::destinationEntryIdentity),
                          field("sourceParentIdentity", &P::sourceParentIdentity),
                          field("destinationParentIdentity", &P::destinationParentIdentity),
                          field("createdFileSignature", &P::createdFileSignature),
                          field("replacedExisting", &P::replacedExisting),
                          field("permissionMappingOrigin", &P::permissionMappingOrigin)};
    }
    // Paths and signatures compare as bytes.
    bool operator==(const FilePair&) const = default;
};

} // namespace ferrowin
