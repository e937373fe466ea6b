#pragma once
// The services a helper serves, by the name a request carries.

#include "Codec/JsonCodec.hpp"
#include "Model/ServiceError.hpp"

#include <iosfwd>
#include <optional>
#include <string>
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
    previewText,
    previewTextInput,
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
                      P{S::icon, "icon"},
                      P{S::previewText, "preview-text"},
                      P{S::previewTextInput, "preview-text-input"}};
}

// The service a request's name names; nothing for a name no helper serves.
inline std::optional<Service> serviceNamed(std::string_view name) {
    return json::valueNamed<Service>(name);
}

// The name a request carries for the service, as messages quote it.
inline std::string serviceName(Service service) {
    return std::string(json::nameOf(service));
}

// The service's name, for messages and test output.
std::ostream& operator<<(std::ostream& out, Service service);

// The codec of a request's service: a name no helper serves is refused as "Unknown service",
// the helper's answer to it, rather than as a malformed frame.
struct ServiceCodec {
    static void write(json::JsonWriter& writer, Service service) { json::write(writer, service); }
    static Service read(json::Element element) { return named(json::readString(element)); }
    static Service readForward(json::Value& value) { return named(value.readString()); }

private:
    static Service named(std::string_view name) {
        if (const auto service = serviceNamed(name))
            return *service;
        throw ServiceError("Unknown service");
    }
};

} // namespace ferrowin
