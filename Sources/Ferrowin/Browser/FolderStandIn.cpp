/*
 * Shows a listing as a plain list of names under a location label and keeps it in step with the
 * snapshots it is given. Both setItems and update go through showRows, which fills the list and
 * stores items_ and index_ so that a row's number is also its position in them; applySelection
 * then selects the rows of desiredSelection_. While updating_ is set, the list's selection signals
 * are ignored. While editing_ is set, update stores the snapshot in deferredListing_, and
 * editingEnded shows it.
 */
#include "FolderStandIn.hpp"

#include "SharedControls.hpp"

#include <QAbstractItemDelegate>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ferrowin {
namespace {

constexpr std::size_t standInMetadataPathLimit = 256;

} // namespace

FolderStandIn::FolderStandIn(QWidget* parent) : QWidget(parent) {
    setObjectName("fileArea");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 0);
    location_ = new QLabel(this);
    location_->setObjectName("locationLabel");
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    location_->setLayoutDirection(Qt::LeftToRight);
    location_->setForegroundRole(QPalette::PlaceholderText);
    list_ = new QListWidget(this);
    list_->setObjectName("fileList");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    // The filter sees the list's key presses before the list does, which eventFilter needs to
    // offer them to keyPressed first.
    list_->installEventFilter(this);
    layout->addWidget(location_);
    layout->addWidget(list_, 1);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // Clearing and refilling the list changes its selection as well. Without this guard a
        // refresh would overwrite desiredSelection_ and report the change as the user's.
        if (updating_)
            return;
        std::set<std::string> paths;
        for (auto* item : list_->selectedItems())
            paths.insert(item->data(Qt::UserRole).toString().toStdString());
        desiredSelection_ = paths;
        if (selectionChanged)
            selectionChanged(std::move(paths));
    });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) {
        if (const auto* found = item(row->data(Qt::UserRole).toString().toStdString());
            found && opened)
            opened(*found);
    });
    // The delegate signals this for an accepted name as well as a cancelled one, so both end in
    // editingEnded.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { editingEnded(); });
}

void FolderStandIn::show(const Location& location) {
    location_->setText(qs(location.isFolder() ? location.folderPath() : location.title()));
}

void FolderStandIn::setItems(std::vector<FileItem> items, bool showHidden) {
    // Hidden items go before the index is built; otherwise its positions would not match the rows.
    std::erase_if(items,
                  [showHidden](const FileItem& item) { return item->hidden && !showHidden; });
    ListingRows rows(std::move(items));
    // The index and the count are taken from rows before it is moved from.
    ListingIndex index(rows);
    const auto count = rows.count();
    // With no ID stored, the next snapshot is drawn whatever its ID.
    displayedSnapshotID_.reset();
    showRows(std::move(rows), std::move(index), count);
    applySelection();
}

void FolderStandIn::update(const ListingSnapshot& snapshot, std::set<std::string> selection) {
    if (isEditingName()) {
        // A newer snapshot replaces the waiting one together with its selection, so only the
        // latest is shown. A failed snapshot waits as well, since its failure is looked at further
        // down.
        deferredListing_.emplace(snapshot, std::move(selection));
        return;
    }
    if (snapshot.failure) {
        if (pagingError)
            pagingError(*snapshot.failure);
        return;
    }
    desiredSelection_ = std::move(selection);
    // For the snapshot already shown, the rows stay untouched and just the selection is applied
    // again.
    if (displayedSnapshotID_ != snapshot.id)
        showRows(snapshot.items, snapshot.index, snapshot.count());
    displayedSnapshotID_ = snapshot.id;
    applySelection();
}

void FolderStandIn::showRows(ListingRows rows, ListingIndex index, std::int64_t count) {
    updating_ = true;
    // Read before clear(), which empties the list and with it the scroll range.
    const int offset = list_->verticalScrollBar()->value();
    list_->clear();
    items_ = std::move(rows);
    index_ = std::move(index);
    shownCount_ = count;
    for (const auto& item : items_) {
        auto* row = new QListWidgetItem(item->isDirectory ? symbolIcon("folder")
                                                          : QIcon::fromTheme("text-x-generic"),
                                        qs(item->name));
        // The selection and activation handlers read the path back from this role.
        row->setData(Qt::UserRole, qs(item->path));
        list_->addItem(row);
    }
    list_->verticalScrollBar()->setValue(offset);
    updating_ = false;
}

void FolderStandIn::applySelection() {
    updating_ = true;
    list_->clearSelection();
    // A path without a row is skipped but stays in desiredSelection_.
    for (const auto& path : desiredSelection_)
        if (auto* found = row(path))
            found->setSelected(true);
    updating_ = false;
}

QListWidgetItem* FolderStandIn::row(const std::string& path) const {
    const auto position = index_.position(path);
    // The index may know positions beyond the rows in the list; those give null, just like an
    // unknown path.
    return position && *position < list_->count() ? list_->item(int(*position)) : nullptr;
}

void FolderStandIn::setListContext(const Uuid&, const Location&, std::set<std::string> expanded) {
    listGeneration_ = Uuid::random();
    // Ending the edit also shows a snapshot that was waiting for it.
    cancelInlineEditing();
    pendingInlineRename_.reset();
    expandedPaths_ = std::move(expanded);
}

void FolderStandIn::setListOptions(const FileSortOrder&, bool) {
    cancelInlineEditing();
}

void FolderStandIn::restoreScroll(double offset) {
    list_->verticalScrollBar()->setValue(int(offset));
}

double FolderStandIn::scrollOffset() const {
    return list_->verticalScrollBar()->value();
}

void FolderStandIn::reveal(const std::string& path) {
    if (auto* found = row(path))
        list_->scrollToItem(found);
}

void FolderStandIn::selectPaths(const std::set<std::string>& paths) {
    desiredSelection_ = paths;
    // applySelection mutes the list's signal, so the callback is called by hand below, once and
    // with the full set, including paths that have no row.
    applySelection();
    if (selectionChanged)
        selectionChanged(paths);
}

void FolderStandIn::selectAll() {
    list_->selectAll();
}

void FolderStandIn::focus() {
    list_->setFocus();
}

bool FolderStandIn::canRestoreExpandedSelection(const std::string&) const {
    return false;
}

std::vector<std::string> FolderStandIn::thumbnailMetadataPaths() const {
    std::vector<std::string> paths;
    const QModelIndex top = list_->indexAt(QPoint(0, 0));
    // An empty list has no index at the top and starts at 0. The limit counts the paths collected,
    // not the rows examined, so the search runs on past complete rows and below the visible area.
    // An item whose completeness is unknown counts as incomplete.
    for (std::int64_t i = top.isValid() ? top.row() : 0;
         i < items_.count() && paths.size() < standInMetadataPathLimit; ++i)
        if (!items_[i]->metadataComplete.value_or(false))
            paths.push_back(items_[i]->path);
    return paths;
}

void FolderStandIn::editName(const std::string& path) {
    auto* found = row(path);
    if (!found)
        return;
    selectPaths({path});
    list_->scrollToItem(found);
    // List rows are not editable by default, and editItem opens no editor without this flag;
    // editingEnded takes it away again.
    found->setFlags(found->flags() | Qt::ItemIsEditable);
    list_->setCurrentItem(found);
    list_->editItem(found);
    // Set only if an editor really opened. Otherwise update would hold back snapshots for an edit
    // that has no end.
    editing_ = list_->indexWidget(list_->currentIndex()) != nullptr;
}

bool FolderStandIn::isEditingName() const {
    return editing_;
}

void FolderStandIn::cancelInlineEditing() {
    if (!editing_)
        return;
    // Emitting closeEditor already runs editingEnded through the connection made in the
    // constructor. The call below covers the case without an editor and otherwise returns at once.
    if (auto* editor = list_->indexWidget(list_->currentIndex()))
        list_->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    editingEnded();
}

void FolderStandIn::editingEnded() {
    if (!editing_)
        return;
    // Must be cleared before the update below, which would otherwise put the same snapshot back in
    // the queue.
    editing_ = false;
    // Renaming is the commands' work: the row keeps the name the listing has.
    for (int i = 0; i < list_->count(); ++i) {
        auto* each = list_->item(i);
        each->setFlags(each->flags() & ~Qt::ItemIsEditable);
        if (i < items_.count())
            each->setText(qs(items_[i]->name));
    }
    // The exchange empties the member before update runs, so the waiting snapshot is shown once.
    if (auto deferred = std::exchange(deferredListing_, std::nullopt))
        update(deferred->first, std::move(deferred->second));
}

const FileItem* FolderStandIn::item(const std::string& path) const {
    const auto position = index_.position(path);
    // The pointer leads into items_, which the next showRows replaces, so do not keep it across an
    // update.
    return position ? &items_[*position] : nullptr;
}

bool FolderStandIn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        // Return, Enter, Space and F2 go on without being offered to keyPressed. For other keys a
        // true result swallows the press, so the list does not act on it.
        if (code != Qt::Key_Return && code != Qt::Key_Enter && code != Qt::Key_Space &&
            code != Qt::Key_F2 && keyPressed && keyPressed(*key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrowin
