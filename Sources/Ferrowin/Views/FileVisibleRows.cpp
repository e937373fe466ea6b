/*
 * Works out which rows of the file area are on screen and keeps image cells for just those rows. A
 * scroll enters through viewportChanged(), which first lets a paged listing load its rows, then
 * fills name cells for the list or schedules thumbnails for the grid. Each fill pass collects the
 * paths it met and hands them to FileThumbnails, which drops the other cells. State lives in the
 * host, the views and the thumbnails, so the visible rows are worked out afresh on every call.
 */
#include "Views/FileVisibleRows.hpp"

#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileThumbnails.hpp"
#include "Views/OutlineRows.hpp"
#include "Views/PagedPresentation.hpp"

#include <unordered_set>

namespace ferrowin {

FileVisibleRows::FileVisibleRows(std::unique_ptr<FileVisibleRowsHost> host, Views views)
    : host_(std::move(host)), views_(views) {}

FileVisibleRows::~FileVisibleRows() = default;

void FileVisibleRows::viewportChanged() {
    pagedViewportChanged();
    // Scrolling changes no item, so the callback answers false and only rows without a cell are
    // filled.
    if (host_->listOnShow())
        fillNameCells([](std::int64_t) { return false; });
    else
        views_.thumbnails.schedulePrefetch();
}

std::vector<std::int64_t> FileVisibleRows::tableRows() const {
    std::vector<std::int64_t> rows;
    const int count = int(views_.tableModel.count());
    if (count == 0)
        return rows;
    FileTable& table = views_.table;
    int first = table.rowAt(0);
    if (first < 0)
        return rows;
    int last = table.rowAt(table.viewport()->height() - 1);
    // No row lies at the bottom edge when the rows end above it: with 5 rows of 20 pixels in a 200
    // pixel viewport, rowAt(199) gives -1 and the last row becomes 4.
    if (last < 0)
        last = count - 1;
    for (int row = first; row <= last; ++row)
        rows.push_back(row);
    return rows;
}

void FileVisibleRows::fillNameCells(const std::function<bool(std::int64_t row)>& changed) {
    // `changed` is not consulted for the outline, which compares each cell's item with the current
    // one instead.
    if (host_->outlineOnShow())
        return fillOutlineNameCells();
    FileThumbnails& thumbnails = views_.thumbnails;
    std::unordered_set<std::string> visible;
    for (const auto row : tableRows()) {
        const auto item = host_->item(row);
        if (!item)
            continue;
        // Recorded before the early exit below, or an unchanged row would lose its cell in
        // keepNameCells().
        visible.insert((*item)->path);
        const bool fresh = !thumbnails.hasNameCell((*item)->path);
        if (!fresh && !changed(row))
            continue;
        thumbnails.fillNameCell(*item);
        views_.tableModel.refresh({row});
    }
    // Rows that scrolled away give their cells up, as reused cells would.
    thumbnails.keepNameCells(visible);
}

void FileVisibleRows::fillOutlineNameCells() {
    if (!host_->outlineOnShow())
        return;
    FileThumbnails& thumbnails = views_.thumbnails;
    std::unordered_set<std::string> visible;
    for (const auto& item : views_.outline.visibleItems()) {
        visible.insert(item->path);
        // A cell is filled when its row comes into view and again when its item has changed.
        const FileNameCell* cell = thumbnails.nameCell(item->path);
        // A cell without a displayed item counts as current; only one holding a different item is
        // filled again.
        const bool current =
            cell && (!cell->displayedImageItem || *cell->displayedImageItem == item);
        if (current)
            continue;
        thumbnails.fillNameCell(item);
        views_.outline.refreshRow(item->path);
    }
    thumbnails.keepNameCells(visible);
}

void FileVisibleRows::refreshNameRow(const std::string& path) {
    if (host_->outlineOnShow())
        return views_.outline.refreshRow(path);
    // A row at or past the model's count is not drawn, so the path may resolve to a row the model
    // does not have.
    if (const auto row = host_->rowForPath(path); row && *row < views_.tableModel.count())
        views_.tableModel.refresh({*row});
}

std::set<std::int64_t> FileVisibleRows::rows() const {
    const auto rows = host_->listOnShow() ? tableRows() : views_.thumbnails.visibleGridRows();
    return {rows.begin(), rows.end()};
}

std::int64_t FileVisibleRows::seedRow() const {
    // The set is ordered, so its first element is the topmost row; with nothing on screen loading
    // starts at row 0.
    const auto rows = this->rows();
    return rows.empty() ? 0 : *rows.begin();
}

void FileVisibleRows::refreshPaged() {
    if (!host_->pagedOnShow())
        return;
    const auto rows = this->rows();
    if (rows.empty())
        return;
    if (host_->listOnShow()) {
        views_.tableModel.refresh({rows.begin(), rows.end()});
        // Every resident row counts as changed here, so existing cells are refilled too.
        fillNameCells([](std::int64_t) { return true; });
        return;
    }
    FileThumbnails& thumbnails = views_.thumbnails;
    std::unordered_set<std::string> shown;
    for (const auto row : rows)
        if (const auto item = host_->item(row)) {
            shown.insert((*item)->path);
            thumbnails.fillGridCell(*item);
        }
    // Only the cells on screen are kept: a paged listing never holds a cell for every row.
    thumbnails.keepGridCells(shown);
    views_.gridModel.refresh({rows.begin(), rows.end()});
}

void FileVisibleRows::pagedViewportChanged() {
    PagedPresentation* paged = host_->pagedOnShow();
    if (!paged)
        return;
    paged->updatePagedProtectedRows();
    // The rows that came on screen are asked for, so that their windows load.
    for (const auto row : rows())
        host_->item(row);
}

} // namespace ferrowin
