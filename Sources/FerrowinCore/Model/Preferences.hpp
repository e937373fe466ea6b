#pragma once
// The user's application-wide settings, stored under the state key "preferences" and passed
// through SessionRestore::preferences when loaded. Optional fields are written only when set;
// an absent one has the effect noted beside it.

#include "Codec/JsonCodec.hpp"
#include "Model/FileItem.hpp"
#include "Model/OperationKind.hpp"
#include "Model/SortOrder.hpp"
#include "Model/ViewMode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct Preferences {
    ViewMode defaultView = ViewMode::grid;
    bool foldersFirst = true;
    SortKey sort = SortKey::name; // a new tab always starts ascending
    bool showHidden = false;
    bool thumbnails = true;
    std::optional<bool> localThumbnails;          // absent: on
    std::optional<bool> externalThumbnails;       // absent: on
    std::optional<bool> networkThumbnails;        // absent: off
    std::optional<std::int64_t> thumbnailLimitMB; // absent: 10
    bool singleClick = false;
    bool detailedDates = false;
    std::optional<bool> expandableFolders;      // absent: off
    std::optional<bool> showCreateLinks;        // absent: off
    std::optional<bool> automaticUpdateChecks;  // absent: on in place, off installed
    std::optional<ArchiveFormat> archiveFormat; // absent: zip
    std::int64_t concurrency = 4;
    std::string gridCaption = "type";
    double zoom = 80;
    std::vector<std::string> columns{"name", "size", "type", "modified"};

    // Whether the item may be given a thumbnail under these settings.
    bool allowsThumbnail(const FileItem& item) const;

    static constexpr auto jsonFields() {
        using P = Preferences;
        using json::field;
        return std::tuple{field("defaultView", &P::defaultView),
                          field("foldersFirst", &P::foldersFirst),
                          field("sort", &P::sort),
                          field("showHidden", &P::showHidden),
                          field("thumbnails", &P::thumbnails),
                          field("localThumbnails", &P::localThumbnails),
                          field("externalThumbnails", &P::externalThumbnails),
                          field("networkThumbnails", &P::networkThumbnails),
                          field("thumbnailLimitMB", &P::thumbnailLimitMB),
                          field("singleClick", &P::singleClick),
                          field("detailedDates", &P::detailedDates),
                          field("expandableFolders", &P::expandableFolders),
                          field("showCreateLinks", &P::showCreateLinks),
                          field("automaticUpdateChecks", &P::automaticUpdateChecks),
                          field("archiveFormat", &P::archiveFormat),
                          field("concurrency", &P::concurrency),
                          field("gridCaption", &P::gridCaption),
                          field("zoom", &P::zoom),
                          field("columns", &P::columns)};
    }
    bool operator==(const Preferences&) const = default;
};

} // namespace ferrowin
