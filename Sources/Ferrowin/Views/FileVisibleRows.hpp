#pragma once
// The rows of the file area on screen: which rows of the table or the grid show, the name cells
// (their images) of the list's rows on show, and the loads a paged listing's rows on screen ask
// for. A row that scrolls away gives its cell up, as a reused cell would. Main thread only.

#include "Model/FileItem.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class FileRowsModel;
class FileTable;
class FileThumbnails;
class OutlineRows;
class PagedPresentation;

// What the rows on screen read of the file area.
class FileVisibleRowsHost {
public:
    virtual ~FileVisibleRowsHost() = default;

    // Which presentation is on show: the list (the outline when it is the list on show), else
    // the grid.
    virtual bool listOnShow() const = 0;
    virtual bool outlineOnShow() const = 0;
    // The paged presentation while a paged listing is on show, else none.
    virtual PagedPresentation* pagedOnShow() const = 0;
    // A paged listing's row that is not resident is queued.
    virtual std::optional<FileItem> item(std::int64_t row) const = 0;
    virtual std::optional<std::int64_t> rowForPath(const std::string& path) const = 0;
};

class FileVisibleRows final {
public:
    // What it reads the rows on screen from and fills the cells of; they outlive it.
    struct Views {
        FileTable& table;
        FileRowsModel& tableModel;
        FileRowsModel& gridModel;
        OutlineRows& outline;
        FileThumbnails& thumbnails;
    };

    FileVisibleRows(std::unique_ptr<FileVisibleRowsHost> host, Views views);
    ~FileVisibleRows();
    FileVisibleRows(const FileVisibleRows&) = delete;
    FileVisibleRows& operator=(const FileVisibleRows&) = delete;

    // The rows on screen changed: their images are asked for, a paged listing's rows loaded.
    void viewportChanged();
    // The list's name cells on screen (the outline's when it is on show): a cell is filled when
    // its row comes into view, and again when `changed` says its row changed.
    void fillNameCells(const std::function<bool(std::int64_t row)>& changed);
    void fillOutlineNameCells();
    // A name image changed: its row in the list on show is drawn again.
    void refreshNameRow(const std::string& path);

    // The rows on screen of the table, or of the grid when it is on show.
    std::set<std::int64_t> rows() const;
    // Where a paged listing starts loading: the first row on screen.
    std::int64_t seedRow() const;
    // A paged listing's rows on screen are drawn again with what is now resident.
    void refreshPaged();
    // A paged listing keeps the rows on screen resident and asks for those not loaded yet.
    void pagedViewportChanged();

private:
    std::vector<std::int64_t> tableRows() const;

    std::unique_ptr<FileVisibleRowsHost> host_;
    Views views_;
};

} // namespace ferrowin
