#pragma once
// The images of the file area: the grid's cells and the list's name cells on screen, each with
// the image on show and the token of the request that may replace it, the dimming of cut
// items, and the grid's thumbnail prefetch and background scan. It reads the rows and the
// preferences of the file area through FileThumbnailsHost and draws on the grid it is given.

#include "Views/DelayedAction.hpp"
#include "Views/FileCells.hpp"

#include "Model/FileItem.hpp"
#include "Model/Preferences.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Thumbnails/ThumbnailController.hpp"

#include <QRect>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ferrowin {

class FileCollection;
class FileRowsModel;

// What the images read of the file area.
class FileThumbnailsHost {
public:
    virtual ~FileThumbnailsHost() = default;

    virtual const Preferences& preferences() const = 0;
    // The grid is the presentation on show.
    virtual bool gridOnShow() const = 0;
    // The file area is on screen.
    virtual bool onScreen() const = 0;
    // The reads of a paged listing's rows failed.
    virtual bool rowsFailed() const = 0;
    // A paged listing's row not resident yet is asked for and answers none.
    virtual std::optional<FileItem> item(std::int64_t row) const = 0;
    virtual std::int64_t rowCount() const = 0;
    virtual std::optional<std::int64_t> rowForPath(const std::string& path) const = 0;
    // An image arrived for a list name cell: its row of the table or outline draws anew.
    virtual void nameImageChanged(const std::string& path) = 0;
    // The thumbnail cache could not be kept.
    virtual void storageFailed(const std::string& message) = 0;
};

class FileThumbnails final {
public:
    static constexpr double dimmedAlpha = 0.45;
    static constexpr auto prefetchDelay = std::chrono::milliseconds(25);

    // `main` and `clock` run the prefetch timer; `controller` may be none (no images).
    FileThumbnails(std::shared_ptr<ThumbnailController> controller, FileCollection& grid,
                   FileRowsModel& gridModel, std::unique_ptr<FileThumbnailsHost> host,
                   asio::any_io_executor main, Clock& clock);
    ~FileThumbnails();
    FileThumbnails(const FileThumbnails&) = delete;
    FileThumbnails& operator=(const FileThumbnails&) = delete;

    // Prefetch and the background scan: what is on screen first, then the items near it.
    void schedulePrefetch();
    // The grid is no longer on show: nothing is prefetched or scanned for it.
    void releaseGrid();
    void cancel(bool resetBackgroundAttempts);
    // Rows came or changed: the scan passes over its range again once it reaches the end.
    void requestRescan() noexcept { scanNeedsRescan_ = true; }
    bool scanNeedsRescan() const noexcept { return scanNeedsRescan_; }
    std::vector<std::string> metadataPaths();
    std::vector<FileItem> nearbyItems();
    ThumbnailController::ScanResult nextBackgroundThumbnail();
    // The grid's rows on screen, laid out first.
    std::vector<std::int64_t> visibleGridRows() const;

    // Grid cells: those of the visible rows filled where `changed`, one filled for an item,
    // those not shown given up.
    void fillVisibleGridCells(const std::function<bool(std::int64_t row)>& changed);
    void fillGridCell(const FileItem& item);
    void keepGridCells(const std::unordered_set<std::string>& shown);
    void clearGridCells() { gridCells_.clear(); }
    const FileCell* gridCell(const std::string& path) const;
    // List name cells: a fresh one made or a changed item's image asked for again.
    bool hasNameCell(const std::string& path) const { return nameCells_.contains(path); }
    const FileNameCell* nameCell(const std::string& path) const;
    void fillNameCell(const FileItem& item);
    void keepNameCells(const std::unordered_set<std::string>& shown);
    void clearNameCells() { nameCells_.clear(); }

    // What a row shows: its image (a placeholder until one arrives), its dimming, and what a
    // row not resident yet shows.
    QVariant gridDecoration(const FileItem& item) const;
    QVariant listDecoration(const FileItem& item) const;
    double opacity(const FileItem& item) const;
    QVariant loadingData(int role, int column, bool grid) const;
    // Dims those items in the grid's cells at once.
    void setCutPaths(std::set<std::string> paths);
    const std::set<std::string>& cutPaths() const noexcept { return cutPaths_; }

private:
    std::vector<std::pair<std::int64_t, QRect>> gridRowsIn(const QRect& area) const;
    std::vector<FileItem> viewportItems(bool includeVisible);
    bool thumbnailsOnShow() const;
    void runPrefetch();
    void setScanRange(std::int64_t firstVisible, std::int64_t lastVisible);
    // Fills a grid cell for an item: its texts, dimming and, unless the image on show is still
    // right, a fresh image request.
    void configure(FileCell& cell, const FileItem& item);
    void configureNameCell(FileNameCell& cell, const FileItem& item);
    void refreshGridRow(const std::string& path);

    std::shared_ptr<ThumbnailController> controller_;
    FileCollection& grid_;
    FileRowsModel& gridModel_;
    std::unique_ptr<FileThumbnailsHost> host_;
    std::unordered_map<std::string, FileCell> gridCells_;
    std::unordered_map<std::string, FileNameCell> nameCells_;
    FileCell loadingCell_;
    std::set<std::string> cutPaths_;
    DelayedAction prefetch_;
    std::int64_t scanCursor_ = 0;
    // The rows the background scan walks: those on screen and a margin around them.
    std::optional<std::pair<std::int64_t, std::int64_t>> scanRange_;
    bool scanNeedsRescan_ = false;
    // Answers to image requests and the scan ask whether these images are still there.
    Alive alive_;
};

} // namespace ferrowin
