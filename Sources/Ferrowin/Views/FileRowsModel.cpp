/*
 * Keeps a table of file items in step with a listing and answers Qt's questions about its cells. A
 * resident listing is copied into rows_; a paged one leaves only a count here, and its items are
 * fetched from the source on each request. For resident rows, show either refreshes in place or
 * runs removeMissing, reorder and insertNew in that order, each relying on the state the previous
 * one left. Entering, resizing or leaving a paged listing resets the model instead. Rows are
 * identified by path, so paths must be unique within a listing.
 */
#include "Views/FileRowsModel.hpp"

#include "Views/FileDragSelection.hpp"
#include "Views/FileItemText.hpp"

#include "Model/Localization.hpp"

#include <QMimeData>

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace ferrowin {
namespace {

QString rowsModelText(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

FileRowsModel::FileRowsModel(std::shared_ptr<const FileRowsSource> source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {}

int FileRowsModel::rowCount(const QModelIndex& parent) const {
    // Qt asks the same question for the children of a cell; a flat table has to answer 0 there.
    return parent.isValid() ? 0 : int(count());
}

int FileRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(listColumns().size());
}

// The pointer leads into rows_ and holds only until the rows next change. Null for a paged listing
// or a row out of range.
const FileItem* FileRowsModel::itemAt(std::int64_t row) const {
    if (pagedCount_ || row < 0 || row >= std::int64_t(rows_.size()))
        return nullptr;
    return &rows_[std::size_t(row)];
}

QVariant FileRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // Owns the fetched item for the rest of the call, because `item` below points into it.
    std::optional<FileItem> paged;
    const FileItem* item = nullptr;
    if (pagedCount_) {
        if (index.row() < *pagedCount_)
            paged = source_->pagedItem(index.row());
        // Covers both a row past the count and one whose item is not resident.
        if (!paged)
            return source_->loading(role, index.column());
        item = &*paged;
    } else {
        item = itemAt(index.row());
    }
    if (!item)
        return {};
    return itemData(*item, index.column(), role);
}

QVariant FileRowsModel::itemData(const FileItem& item, int column, int role) const {
    if (column < 0 || column >= int(listColumns().size()))
        return {};
    const std::string_view key = listColumns()[std::size_t(column)].key;
    switch (role) {
    case Qt::DisplayRole:
        return rowsModelText(source_->text(item, key));
    case Qt::DecorationRole:
        return column == 0 ? source_->decoration(item) : QVariant();
    case Qt::ToolTipRole:
        return source_->toolTip(item, key);
    case Qt::AccessibleTextRole:
        return rowsModelText(item->name);
    case pathRole:
        return rowsModelText(item->path);
    case opacityRole:
        return source_->opacity(item);
    case captionRole:
        return source_->caption(item);
    default:
        return {};
    }
}

QVariant FileRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(listColumns().size()))
        return {};
    if (role == Qt::DisplayRole)
        return rowsModelText(L(listColumns()[std::size_t(section)].title));
    // Every column's first sort is ascending.
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    return {};
}

Qt::ItemFlags FileRowsModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area of the view. Only it is marked as taking drops;
    // the rows themselves are not.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

QStringList FileRowsModel::mimeTypes() const {
    return {"text/uri-list", fileMetadataMimeType};
}

QMimeData* FileRowsModel::mimeData(const QModelIndexList& indexes) const {
    // The view may pass one index per selected cell. The set leaves each row once and in ascending
    // order, so three cells of row 4 drag one item.
    std::set<std::int64_t> rows;
    for (const auto& index : indexes)
        if (index.isValid())
            rows.insert(index.row());
    std::vector<FileDragItem> items;
    for (const auto row : rows) {
        std::optional<FileItem> item;
        // itemAt is null for every row of a paged listing, which sends the lookup to the source.
        if (const FileItem* resident = itemAt(row))
            item = *resident;
        else
            item = source_->pagedItem(row);
        // Rows that are not resident are left out of the drag. The data returned below belongs to
        // the caller, as Qt expects, hence the release.
        if (item)
            items.push_back(fileDragWriter(FileDragRecord(*item)));
    }
    // Without a known item there is nothing to drag.
    return items.empty() ? nullptr : fileDragData(items).release();
}

Qt::DropActions FileRowsModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

void FileRowsModel::show(const ListingRows& rows,
                         const std::optional<std::vector<std::int64_t>>& changed) {
    // showPaged emptied rows_, so after this the model has no rows and the passes below only have
    // to insert.
    if (pagedCount_)
        discard();
    // The caller's list is verified before anything is written: one position out of range or with
    // another path sends the whole listing through the matching by path.
    if (changed && rows.count() == count()) {
        bool samePaths = true;
        for (auto position : *changed)
            if (position < 0 || position >= count() ||
                rows[position]->path != rows_[std::size_t(position)]->path) {
                samePaths = false;
                break;
            }
        if (samePaths) {
            for (auto position : *changed)
                rows_[std::size_t(position)] = rows[position];
            refresh(*changed);
            return;
        }
    }
    // Example: rows A B C D and a next listing of D B E. removeMissing leaves B D, reorder turns
    // that into D B, and insertNew adds E at position 2.
    std::vector<FileItem> next(rows.begin(), rows.end());
    removeMissing(next);
    reorder(next);
    insertNew(next);
    // Every row now holds its path at its place; refresh those whose item changed.
    std::vector<std::int64_t> differing;
    for (std::size_t i = 0; i < next.size(); ++i)
        if (!(rows_[i] == next[i])) {
            rows_[i] = next[i];
            differing.push_back(std::int64_t(i));
        }
    refresh(differing);
}

void FileRowsModel::removeMissing(const std::vector<FileItem>& next) {
    // The views point into the strings of `next`, which must stay unchanged during the pass.
    std::unordered_set<std::string_view> kept;
    kept.reserve(next.size());
    for (const auto& item : next)
        kept.insert(item->path);
    // From the end, one contiguous run at a time, so earlier positions stay valid.
    std::int64_t row = count() - 1;
    while (row >= 0) {
        if (kept.contains(rows_[std::size_t(row)]->path)) {
            --row;
            continue;
        }
        // With A x y B, where x and y are gone, row 2 extends back to first = 1; rows 1 to 2 go in
        // one step and the scan resumes at 0.
        std::int64_t first = row;
        while (first > 0 && !kept.contains(rows_[std::size_t(first - 1)]->path))
            --first;
        // Qt's range includes its last row while erase stops before its end, hence the + 1 below.
        // The announcement has to precede the change.
        beginRemoveRows({}, int(first), int(row));
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
}

void FileRowsModel::reorder(const std::vector<FileItem>& next) {
    std::unordered_map<std::string_view, std::size_t> present;
    present.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        present.emplace(rows_[i]->path, i);
    // Needs removeMissing to have run: each remaining row then occurs in `next`, and `order`
    // covers them all. For rows B D and next D B E it is {1, 0}.
    std::vector<std::size_t> order; // old positions in their new sequence
    order.reserve(rows_.size());
    for (const auto& item : next)
        if (auto found = present.find(item->path); found != present.end())
            order.push_back(found->second);
    // Old positions that read 0, 1, 2 and so on mean that nothing moved, and no layout change is
    // announced.
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != i;
    if (!moved)
        return;
    // Sent before the persistent indexes are read, because views may create some in answer to it.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPosition(rows_.size());
    std::vector<FileItem> reordered;
    reordered.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The inverse of `order`: it leads from an old row to its new one, which is what the
        // persistent indexes need to keep the selection and current item on their files.
        newPosition[order[i]] = int(i);
        reordered.push_back(rows_[order[i]]);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& index : before)
        after.push_back(this->index(newPosition[std::size_t(index.row())], index.column()));
    rows_ = std::move(reordered);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Relies on the earlier passes: rows_ holds only paths of `next`, in the same sequence, so a
// position in `next` is also the right place in rows_.
void FileRowsModel::insertNew(const std::vector<FileItem>& next) {
    std::unordered_set<std::string_view> present;
    present.reserve(rows_.size());
    for (const auto& item : rows_)
        present.insert(item->path);
    std::size_t position = 0;
    while (position < next.size()) {
        if (present.contains(next[position]->path)) {
            ++position;
            continue;
        }
        // Rows D B against D x y B: the run starts at 1 and ends before 3, so rows 1 to 2 are
        // announced, and the scan goes on at 3.
        std::size_t end = position;
        while (end < next.size() && !present.contains(next[end]->path))
            ++end;
        beginInsertRows({}, int(position), int(end - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(position),
                     next.begin() + std::ptrdiff_t(position), next.begin() + std::ptrdiff_t(end));
        endInsertRows();
        position = end;
    }
}

void FileRowsModel::showPaged(std::int64_t count, bool sameLayout) {
    // Equal counts are not enough: the caller must also vouch that the rows kept their places.
    if (pagedCount_ && sameLayout && *pagedCount_ == count) {
        refreshAll();
        return;
    }
    // Other rows altogether: nothing of the previous presentation maps onto them.
    beginResetModel();
    // rows_ and pagedCount_ are never filled together; count and itemAt depend on that.
    rows_.clear();
    pagedCount_ = count;
    endResetModel();
}

void FileRowsModel::discard() {
    if (pagedCount_) {
        beginResetModel();
        pagedCount_.reset();
        endResetModel();
        return;
    }
    // An empty range may not be announced to Qt, so an empty model returns first.
    if (rows_.empty())
        return;
    beginRemoveRows({}, 0, int(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
}

void FileRowsModel::refresh(const std::vector<std::int64_t>& rows) {
    const int last = columnCount() - 1;
    // Runs of adjacent rows become one change each.
    std::size_t i = 0;
    // {3, 4, 5, 9} sends two changes, 3 to 5 and 9 alone. Positions that are not ascending are
    // still all covered, only in more signals.
    while (i < rows.size()) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        Q_EMIT dataChanged(index(int(rows[i]), 0), index(int(rows[j]), last));
        i = j + 1;
    }
}

void FileRowsModel::refreshAll() {
    // With no rows the last index would be invalid.
    if (count() > 0)
        Q_EMIT dataChanged(index(0, 0), index(int(count()) - 1, columnCount() - 1));
}

} // namespace ferrowin
