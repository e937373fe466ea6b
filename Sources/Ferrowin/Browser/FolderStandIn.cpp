#include "FolderStandIn.hpp"

#include "SharedControls.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace ferrowin {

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
    list_->setFrameShape(QFrame::NoFrame);
    list_->installEventFilter(this);
    layout->addWidget(location_);
    layout->addWidget(list_, 1);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (updating_ || !selectionChanged)
            return;
        std::set<std::string> paths;
        for (auto* item : list_->selectedItems())
            paths.insert(item->data(Qt::UserRole).toString().toStdString());
        selectionChanged(std::move(paths));
    });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) {
        if (const auto* found = item(row->data(Qt::UserRole).toString().toStdString());
            found && opened)
            opened(*found);
    });
}

void FolderStandIn::show(const Location& location) {
    location_->setText(qs(location.isFolder() ? location.folderPath() : location.title()));
}

void FolderStandIn::addRow(const FileItem& item) {
    auto* row = new QListWidgetItem(symbolIcon(item->isDirectory ? "folder" : "doc"),
                                    qs(item->name));
    if (!item->isDirectory)
        row->setIcon(QIcon::fromTheme("text-x-generic"));
    row->setData(Qt::UserRole, qs(item->path));
    list_->addItem(row);
}

void FolderStandIn::setItems(std::vector<FileItem> items, bool showHidden) {
    updating_ = true;
    list_->clear();
    items_.clear();
    updating_ = false;
    appendItems(items, showHidden);
}

void FolderStandIn::appendItems(const std::vector<FileItem>& items, bool showHidden) {
    updating_ = true;
    for (const auto& item : items) {
        if (item->hidden && !showHidden)
            continue;
        items_.push_back(item);
        addRow(item);
    }
    updating_ = false;
}

const FileItem* FolderStandIn::item(const std::string& path) const {
    for (const auto& each : items_)
        if (each->path == path)
            return &each;
    return nullptr;
}

void FolderStandIn::selectPaths(const std::set<std::string>& paths) {
    updating_ = true;
    list_->clearSelection();
    for (int i = 0; i < list_->count(); ++i)
        if (paths.contains(list_->item(i)->data(Qt::UserRole).toString().toStdString()))
            list_->item(i)->setSelected(true);
    updating_ = false;
}

void FolderStandIn::selectAll() {
    list_->selectAll();
}

void FolderStandIn::focus() {
    list_->setFocus();
}

bool FolderStandIn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        if (code != Qt::Key_Return && code != Qt::Key_Enter && code != Qt::Key_Space &&
            code != Qt::Key_F2 && keyPressed && keyPressed(*key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrowin
