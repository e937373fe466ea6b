// Filling grid cells and list name cells, their images, dimming and the drag-hover timer.
#include "Views/FileViews.hpp"

#include "Views/ExpandableList.hpp"
#include "Views/FileIcons.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"

#include "Model/Localization.hpp"

#include <QPointer>

#include <unordered_set>

namespace ferrowin {
namespace {

bool cellDetailsPending(const FileItem& item) {
    return item->metadataComplete.has_value() && !*item->metadataComplete;
}

bool cellTextPresent(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The displayed item with the size and thumbnail facts of an item whose details are pending.
FileItem cellRefreshedDisplayedItem(const FileItem& displayed, const FileItem& item) {
    FileItem refreshed = displayed;
    auto& f = refreshed.edit();
    f.size = item->size;
    f.thumbnailSize = item->size;
    if (item->thumbnailLocation)
        f.thumbnailLocation = item->thumbnailLocation;
    if (item->thumbnailEligible)
        f.thumbnailEligible = item->thumbnailEligible;
    return refreshed;
}

} // namespace

const FileCell* FileViews::gridCell(const std::string& path) const {
    const auto found = gridCells_.find(path);
    return found == gridCells_.end() ? nullptr : &found->second;
}

const FileNameCell* FileViews::nameCell(const std::string& path) const {
    const auto found = nameCells_.find(path);
    return found == nameCells_.end() ? nullptr : &found->second;
}

QVariant FileViews::gridDecoration(const FileItem& item) const {
    if (const FileCell* cell = gridCell(item->path); cell && !cell->icon.isNull())
        return cell->icon;
    return placeholderIcon(item);
}

QVariant FileViews::listDecoration(const FileItem& item) const {
    if (const FileNameCell* cell = nameCell(item->path); cell && !cell->icon.isNull())
        return cell->icon;
    return placeholderIcon(item);
}

void FileViews::configure(FileCell& cell, const FileItem& item) {
    const auto& displayed = cell.displayedImageItem;
    const bool pending = cellDetailsPending(item);
    std::optional<FileItem> refreshed = displayed;
    if (pending && displayed)
        refreshed = cellRefreshedDisplayedItem(*displayed, item);

    bool keep = cell.path == item->path && cellTextPresent(item->metadataVersion) &&
                cellTextPresent(item->entryIdentity) && displayed &&
                (*displayed)->entryIdentity == item->entryIdentity;
    if (keep) {
        if (!cell.displayedThumbnail)
            keep = !item->isSymlink && item->metadataVersion == (*displayed)->metadataVersion;
        else
            keep = !item->isSymlink && !item->isDirectory && preferences_.thumbnails &&
                   preferences_.allowsThumbnail(*refreshed) &&
                   (pending || preferences_.allowsThumbnail(item));
    }

    cell.path = item->path;
    const QString name = QString::fromStdString(item->name);
    if (cell.label != name)
        cell.label = name;
    const QString caption = preferences_.gridCaption == "none"
                                ? QString()
                                : QString::fromStdString(FileViewText::text(
                                      item, preferences_.gridCaption, preferences_.detailedDates));
    if (cell.caption != caption)
        cell.caption = caption;
    if (!keep) {
        cell.icon = placeholderIcon(item);
        cell.displayedImageItem.reset();
        cell.displayedThumbnail = false;
    }
    cell.toolTip = name;
    cell.alpha = cutPaths_.contains(item->path) ? dimmedAlpha : 1.0;

    const bool wants = preferences_.thumbnails && preferences_.allowsThumbnail(item);
    if (keep) {
        if (!pending && (*cell.displayedImageItem)->metadataVersion == item->metadataVersion &&
            cell.displayedThumbnail == wants) {
            cell.displayedImageItem = item;
            return;
        }
        cell.imageToken = Uuid::random();
        if (pending)
            return;
    } else {
        cell.imageToken = Uuid::random();
    }
    if (!thumbnails_)
        return;
    thumbnails_->requestThumbnail(item, preferences_, preferences_.thumbnails, cell.imageToken,
                                  [self = QPointer<FileViews>(this), token = cell.imageToken, item,
                                   wants](const ThumbnailImage& image) {
                                      if (!self)
                                          return;
                                      const auto found = self->gridCells_.find(item->path);
                                      if (found == self->gridCells_.end() ||
                                          found->second.imageToken != token)
                                          return;
                                      found->second.icon = thumbnailIcon(image);
                                      found->second.displayedImageItem = item;
                                      found->second.displayedThumbnail = wants;
                                      self->refreshGridRow(item->path);
                                  });
}

void FileViews::configureLoading(FileCell& cell) {
    cell.path.clear();
    cell.label = QString::fromStdString(L("Loading…"));
    cell.caption.clear();
    cell.toolTip.clear();
    cell.alpha = 1.0;
    cell.icon = QIcon();
    cell.imageToken = Uuid::random();
    cell.displayedImageItem.reset();
    cell.displayedThumbnail = false;
}

void FileViews::configureNameCell(FileNameCell& cell, const FileItem& item) {
    const auto& displayed = cell.displayedImageItem;
    const bool sameEntry =
        cellTextPresent(item->entryIdentity) && displayed &&
        (*displayed)->entryIdentity == item->entryIdentity && (*displayed)->path == item->path &&
        (*displayed)->isDirectory == item->isDirectory &&
        (*displayed)->isSymlink == item->isSymlink && (*displayed)->isPackage == item->isPackage &&
        !item->isSymlink && !cell.icon.isNull();
    if (sameEntry && cellTextPresent(item->metadataVersion) &&
        item->metadataVersion == (*displayed)->metadataVersion)
        return;
    cell.imageToken = Uuid::random();
    if (!sameEntry) {
        cell.icon = placeholderIcon(item);
        cell.displayedImageItem.reset();
    }
    if (!thumbnails_)
        return;
    thumbnails_->request(item, false, cell.imageToken,
                         [self = QPointer<FileViews>(this), token = cell.imageToken,
                          item](const ThumbnailImage& image) {
                             if (!self)
                                 return;
                             const auto found = self->nameCells_.find(item->path);
                             if (found == self->nameCells_.end() ||
                                 found->second.imageToken != token)
                                 return;
                             found->second.icon = thumbnailIcon(image);
                             found->second.displayedImageItem = item;
                             self->refreshTableRow(item->path);
                         });
}

void FileViews::refreshGridRow(const std::string& path) {
    if (const auto row = rowForPath(path); row && *row < gridModel_->count())
        gridModel_->refresh({*row});
}

void FileViews::refreshTableRow(const std::string& path) {
    if (outlineOnShow())
        return refreshOutlineRow(path);
    if (const auto row = rowForPath(path); row && *row < tableModel_->count())
        tableModel_->refresh({*row});
}

void FileViews::fillVisibleGridCells(const std::function<bool(std::int64_t row)>& changed) {
    for (const auto row : visibleGridRows()) {
        if (!changed(row))
            continue;
        const auto item = this->item(row);
        if (!item)
            continue;
        configure(gridCells_[(*item)->path], *item);
        gridModel_->refresh({row});
    }
}

void FileViews::fillVisibleNameCells(const std::function<bool(std::int64_t row)>& changed) {
    if (outlineOnShow())
        return fillVisibleOutlineNameCells();
    std::unordered_set<std::string> visible;
    for (const auto row : visibleTableRows()) {
        const auto item = this->item(row);
        if (!item)
            continue;
        visible.insert((*item)->path);
        const bool fresh = !nameCells_.contains((*item)->path);
        if (!fresh && !changed(row))
            continue;
        configureNameCell(nameCells_[(*item)->path], *item);
        tableModel_->refresh({row});
    }
    // Rows that scrolled away give their cells up, as reused cells would.
    std::erase_if(nameCells_,
                  [&visible](const auto& entry) { return !visible.contains(entry.first); });
}

void FileViews::setCutPaths(std::set<std::string> paths) {
    cutPaths_ = std::move(paths);
    for (auto& [path, cell] : gridCells_)
        cell.alpha = cutPaths_.contains(path) ? dimmedAlpha : 1.0;
    gridModel_->refreshAll();
    tableModel_->refreshAll();
    if (outline_)
        outline_->model()->refreshAll();
}

void FileViews::hover(const std::optional<FileItem>& item) {
    if (item ? hoverPath_ == (*item)->path : !hoverPath_)
        return;
    hoverOpen_.cancel();
    if (!item) {
        hoverPath_.reset();
        return;
    }
    hoverPath_ = (*item)->path;
    hoverOpen_.schedule(std::chrono::milliseconds(800), [this, path = (*item)->path] {
        if (auto actions = receiver())
            actions->navigate(Location::folder(path));
    });
}

} // namespace ferrowin
