#pragma once
// The rows of one presentation as a Qt item model. A new listing is mapped to exact changes —
// removals, one reordering layout change, insertions and data changes — and never to a model
// reset, which would end an edit, drop the current index and collapse an outline.

#include "Listing/ListingRows.hpp"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

// What the rows of a model show, answered by the file views.
class FileRowsSource {
public:
    virtual ~FileRowsSource() = default;

    virtual std::string text(const FileItem& item, std::string_view key) const = 0;
    virtual QVariant decoration(const FileItem& item) const = 0;
    virtual QVariant caption(const FileItem& item) const = 0;
    virtual double opacity(const FileItem& item) const = 0;
    virtual QString toolTip(const FileItem& item, std::string_view key) const = 0;
    // A paged listing: the item of a row (none while it is not resident) and what a row that is
    // not resident shows in the given role of the given column.
    virtual std::optional<FileItem> pagedItem(std::int64_t row) const = 0;
    virtual QVariant loading(int role, int column) const = 0;
};

class FileRowsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        pathRole = Qt::UserRole + 1, // the row's path as a QString
        opacityRole,                 // 0.45 for cut items, else 1.0
        captionRole,                 // the grid caption
    };

    FileRowsModel(std::shared_ptr<const FileRowsSource> source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // What a cell of the given column shows for an item in a role; the outline's rows show
    // the same through this.
    QVariant itemData(const FileItem& item, int column, int role) const;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A native drag carries the file URLs and drag entries of the dragged rows' items.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // Shows `rows`. With `changed` (every position holds the path it held before) only those
    // rows are refreshed; otherwise rows are matched by path.
    void show(const ListingRows& rows, const std::optional<std::vector<std::int64_t>>& changed);
    // Shows `count` rows of a paged listing, read through the source's pagedItem(); with
    // `sameLayout` the rows keep their places and are only refreshed.
    void showPaged(std::int64_t count, bool sameLayout);
    bool paged() const noexcept { return pagedCount_.has_value(); }
    // Removes every row, so that a presentation not on show holds nothing.
    void discard();
    // Refreshes the given rows (all columns).
    void refresh(const std::vector<std::int64_t>& rows);
    // Refreshes every row's given role (dimming, icons).
    void refreshAll();

    // A resident listing's item; nothing for a paged listing.
    const FileItem* itemAt(std::int64_t row) const;
    std::int64_t count() const noexcept {
        return pagedCount_ ? *pagedCount_ : std::int64_t(rows_.size());
    }

private:
    void removeMissing(const std::vector<FileItem>& next);
    void reorder(const std::vector<FileItem>& next);
    void insertNew(const std::vector<FileItem>& next);

    std::shared_ptr<const FileRowsSource> source_;
    std::vector<FileItem> rows_;
    std::optional<std::int64_t> pagedCount_;
};

} // namespace ferrowin
