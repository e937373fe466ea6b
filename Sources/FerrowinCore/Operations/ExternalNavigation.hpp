#pragma once
// Which paths handed to the application from outside may be opened, and where a window goes to
// show one: the command line's absolute paths and file URLs, and other applications' requests
// to open or reveal file URLs. A request is accepted or refused whole. Pure functions; paths
// compare as bytes.

#include "Model/FileItem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct ExternalNavigation {
    static constexpr std::size_t maximumItems = 32;

    // Absolute paths in request order, each once; 1 to 32.
    std::vector<std::string> paths;

    struct Destination {
        std::string folder;
        std::optional<std::string> selectedFile;
        bool showHidden = false;
        bool operator==(const Destination&) const = default;
    };

    // One file URL per argument, in order, duplicates kept; nothing when any argument is not an
    // absolute path or a strict "file:" URL, or the limits are broken.
    static std::optional<std::vector<std::string>>
    commandLineURLs(const std::vector<std::string>& arguments);
    // The request's paths; nothing when any URL is not a plain local file URL of a valid path.
    static std::optional<ExternalNavigation> fromURLs(const std::vector<std::string>& urls);
    // The folder to open for an accepted path and the item read there; nothing when the path is
    // invalid or the item is another one.
    static std::optional<Destination> destination(const std::string& path, const FileItem& item);
};

} // namespace ferrowin
