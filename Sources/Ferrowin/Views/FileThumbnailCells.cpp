// Filling grid cells and list name cells: their texts, images and dimming.
#include "Views/FileThumbnails.hpp"

#include "Views/FileIcons.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"

#include "Model/Localization.hpp"

namespace ferrowin {
namespace {

// Only an explicit false means pending; an item that says nothing about its details counts as
// complete.
bool cellDetailsPending(const FileItem& item) {
    return item->metadataComplete.has_value() && !*item->metadataComplete;
}

// An empty string counts as unknown just like a missing one, so two items without an identity are
// not taken for the same entry.
bool cellTextPresent(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The displayed item with the size and thumbnail facts of an item whose details are pending.
FileItem cellRefreshedDisplayedItem(const FileItem& displayed, const FileItem& item) {
    FileItem refreshed = displayed;
    auto& f = refreshed.edit();
    f.size = item->size;
    f.thumbnailSize = item->size;
    // Location and eligibility are taken over only when the item has them; a pending item must not
    // erase what is already known.
    if (item->thumbnailLocation)
        f.thumbnailLocation = item->thumbnailLocation;
    if (item->thumbnailEligible)
        f.thumbnailEligible = item->thumbnailEligible;
    return refreshed;
}

} // namespace

// Null until the path's cell has been filled, and again once keepGridCells has dropped it.
const FileCell* FileThumbnails::gridCell(const std::string& path) const {
    const auto found = gridCells_.find(path);
    return found == gridCells_.end() ? nullptr : &found->second;
}

const FileNameCell* FileThumbnails::nameCell(const std::string& path) const {
    const auto found = nameCells_.find(path);
    return found == nameCells_.end() ? nullptr : &found->second;
}

QVariant FileThumbnails::gridDecoration(const FileItem& item) const {
    if (const FileCell* cell = gridCell(item->path); cell && !cell->icon.isNull())
        return cell->icon;
    return placeholderIcon(item);
}

QVariant FileThumbnails::listDecoration(const FileItem& item) const {
    if (const FileNameCell* cell = nameCell(item->path); cell && !cell->icon.isNull())
        return cell->icon;
    return placeholderIcon(item);
}

// Decides whether the picture on show may stay, updates the texts, and requests an image only
// where one is needed. The token ties each reply to the latest state of the cell.
void FileThumbnails::configure(FileCell& cell, const FileItem& item) {
    const Preferences& preferences_ = host_->preferences();
    // A reference, not a copy: resetting cell.displayedImageItem further down empties this too.
    const auto& displayed = cell.displayedImageItem;
    const bool pending = cellDetailsPending(item);
    // For a pending item the preferences judge the displayed facts with the new size, so a file
    // that has outgrown a limit can still lose its thumbnail.
    std::optional<FileItem> refreshed = displayed;
    if (pending && displayed)
        refreshed = cellRefreshedDisplayedItem(*displayed, item);

    // Has to be worked out before cell.path is overwritten below. Without a known version and
    // identity the picture is not kept.
    bool keep = cell.path == item->path && cellTextPresent(item->metadataVersion) &&
                cellTextPresent(item->entryIdentity) && displayed &&
                (*displayed)->entryIdentity == item->entryIdentity;
    if (keep) {
        // A plain icon stays only while the version is unchanged. A thumbnail may outlive a
        // version change, so that the old picture remains until the new one arrives, provided the
        // preferences still allow it.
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
        // Nothing to fetch: same version, and the picture is of the wanted kind. The token stays
        // as it is, so a reply still on its way is accepted. If thumbnails have just been switched
        // on, displayedThumbnail is false and `wants` true, and a request follows.
        if (!pending && (*cell.displayedImageItem)->metadataVersion == item->metadataVersion &&
            cell.displayedThumbnail == wants) {
            cell.displayedImageItem = item;
            return;
        }
        // A new token makes replies to earlier requests stale. While details are pending no
        // request follows; that is left to a later call with the complete item.
        cell.imageToken = Uuid::random();
        if (pending)
            return;
    } else {
        cell.imageToken = Uuid::random();
    }
    if (!controller_)
        return;
    controller_->requestThumbnail(item, preferences_, preferences_.thumbnails, cell.imageToken,
                                  [this, alive = alive_.token(), token = cell.imageToken, item,
                                   wants](const ThumbnailImage& image) {
                                      // Must come before any member is touched, since `this` may
                                      // be gone by the time the image arrives.
                                      if (alive.expired())
                                          return;
                                      // The cell is looked up again by path because it may have
                                      // been dropped or reconfigured meanwhile; a differing token
                                      // means a newer state has replaced this request.
                                      const auto found = gridCells_.find(item->path);
                                      if (found == gridCells_.end() ||
                                          found->second.imageToken != token)
                                          return;
                                      found->second.icon = thumbnailIcon(image);
                                      found->second.displayedImageItem = item;
                                      // Records what was wanted when the request was made, not
                                      // what kind of image came back.
                                      found->second.displayedThumbnail = wants;
                                      refreshGridRow(item->path);
                                  });
}

// Works like configure, but without captions or thumbnail preferences. For the same entry with a
// new version the old icon stays until the reply; for another entry the placeholder takes over at
// once.
void FileThumbnails::configureNameCell(FileNameCell& cell, const FileItem& item) {
    const auto& displayed = cell.displayedImageItem;
    const bool sameEntry =
        cellTextPresent(item->entryIdentity) && displayed &&
        (*displayed)->entryIdentity == item->entryIdentity && (*displayed)->path == item->path &&
        (*displayed)->isDirectory == item->isDirectory &&
        (*displayed)->isSymlink == item->isSymlink && (*displayed)->isPackage == item->isPackage &&
        !item->isSymlink && !cell.icon.isNull();
    // Returns before the token changes, so a request already under way can still deliver.
    if (sameEntry && cellTextPresent(item->metadataVersion) &&
        item->metadataVersion == (*displayed)->metadataVersion)
        return;
    cell.imageToken = Uuid::random();
    if (!sameEntry) {
        cell.icon = placeholderIcon(item);
        cell.displayedImageItem.reset();
    }
    if (!controller_)
        return;
    controller_->request(
        item, false, cell.imageToken,
        [this, alive = alive_.token(), token = cell.imageToken, item](const ThumbnailImage& image) {
            if (alive.expired())
                return;
            // The same check as for grid cells: a dropped cell or a newer token discards the
            // image.
            const auto found = nameCells_.find(item->path);
            if (found == nameCells_.end() || found->second.imageToken != token)
                return;
            found->second.icon = thumbnailIcon(image);
            found->second.displayedImageItem = item;
            host_->nameImageChanged(item->path);
        });
}

void FileThumbnails::refreshGridRow(const std::string& path) {
    // The host's row is checked against the model's count, since the two need not have the same
    // length at this moment.
    if (const auto row = host_->rowForPath(path); row && *row < gridModel_.count())
        gridModel_.refresh({*row});
}

void FileThumbnails::fillVisibleGridCells(const std::function<bool(std::int64_t row)>& changed) {
    for (const auto row : visibleGridRows()) {
        if (!changed(row))
            continue;
        const auto item = host_->item(row);
        if (!item)
            continue;
        // operator[] creates the cell on first sight. Configuring comes before the refresh, so the
        // view reads the new contents.
        configure(gridCells_[(*item)->path], *item);
        gridModel_.refresh({row});
    }
}

// Unlike fillVisibleGridCells, this signals no change to the model itself; only an image arriving
// later does.
void FileThumbnails::fillGridCell(const FileItem& item) {
    configure(gridCells_[item->path], item);
}

void FileThumbnails::keepGridCells(const std::unordered_set<std::string>& shown) {
    // A reply for a dropped cell finds no entry and is ignored, so requests under way need no
    // cancelling here.
    std::erase_if(gridCells_, [&shown](const auto& entry) { return !shown.contains(entry.first); });
}

void FileThumbnails::fillNameCell(const FileItem& item) {
    configureNameCell(nameCells_[item->path], item);
}

void FileThumbnails::keepNameCells(const std::unordered_set<std::string>& shown) {
    std::erase_if(nameCells_, [&shown](const auto& entry) { return !shown.contains(entry.first); });
}

double FileThumbnails::opacity(const FileItem& item) const {
    return cutPaths_.contains(item->path) ? dimmedAlpha : 1.0;
}

// Brings the stored alphas up to date but signals no change, so the rows have to be refreshed
// separately to show the new dimming.
void FileThumbnails::setCutPaths(std::set<std::string> paths) {
    cutPaths_ = std::move(paths);
    for (auto& [path, cell] : gridCells_)
        cell.alpha = cutPaths_.contains(path) ? dimmedAlpha : 1.0;
}

QVariant FileThumbnails::loadingData(int role, int column, bool grid) const {
    // Opacity is answered for every column, the remaining roles only for the first, so a loading
    // row shows its label once.
    if (role == FileRowsModel::opacityRole)
        return loadingCell_.alpha;
    if (column != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return loadingCell_.label;
    case Qt::DecorationRole:
        // In a list, a row that is still loading has a label but no icon.
        return grid ? QVariant(loadingCell_.icon) : QVariant();
    default:
        return {};
    }
}

} // namespace ferrowin
