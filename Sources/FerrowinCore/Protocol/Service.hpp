#pragma once
// The services a helper serves, by the name a request carries.

#include "Codec/JsonCodec.hpp"

#include <optional>
#include <string_view>

namespace ferrowin {

enum class Service {
    directory,
    search,
    watch,
    metadata,
    resolveLink,
    fileDrop,
    metadataBatch,
    selectionSnapshot,
    folderSelection,
    renamePreview,
    properties,
    applications,
    checksum,
    spotlight,
    recent,
    trash,
    volumes,
    transfer,
    operationLocations,
    thumbnail,
    thumbnailInput,
    icon,
};

constexpr auto jsonNames(Service) {
    using S = Service;
    using P = std::pair<S, std::string_view>;
    return std::array{P{S::directory, "directory"},
                      P{S::search, "search"},
                      P{S::watch, "watch"},
                      P{S::metadata, "metadata"},
                      P{S::resolveLink, "resolve-link"},
                      P{S::fileDrop, "file-drop"},
                      P{S::metadataBatch, "metadata-batch"},
                      P{S::selectionSnapshot, "selection-snapshot"},
                      P{S::folderSelection, "folder-selection"},
                      P{S::renamePreview, "rename-preview"},
                      P{S::properties, "properties"},
                      P{S::applications, "applications"},
                      P{S::checksum, "checksum"},
                      P{S::spotlight, "spotlight"},
                      P{S::recent, "recent"},
                      P{S::trash, "trash"},
                      P{S::volumes, "volumes"},
                      P{S::transfer, "transfer"},
                      P{S::operationLocations, "operation-locations"},
                      P{S::thumbnail, "thumbnail"},
                      P{S::thumbnailInput, "thumbnail-input"},
                      P{S::icon, "icon"}};
}

// The service a request's name names; nothing for a name no helper serves.
inline std::optional<Service> serviceNamed(std::string_view name) {
    return json::valueNamed<Service>(name);
}

} // namespace ferrowin
