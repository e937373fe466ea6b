// Files dragged over the grid, the list or the outline: into the folder of a row, else into the
// folder on show; the window decides the operation and performs the drop. Drags out of the
// views carry the records of their items, so a drop inside the application is bound to them.
#include "Views/FileViews.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Selection/FileSelection.hpp"
#include "Views/ExpandableList.hpp"
#include "Views/PagedFileDrag.hpp"

#include <QDrag>
#include <QMimeData>
#include <QPointer>

namespace ferrowin {

Qt::DropAction FileViews::validateItemDrop(const QMimeData& data,
                                           const std::optional<FileItem>& target) {
    const auto actions = receiver();
    if (target && target->isNavigable()) {
        const Qt::DropAction action =
            actions ? actions->dropOperation(data, (*target)->path, false) : Qt::IgnoreAction;
        hover(action == Qt::IgnoreAction ? std::nullopt : target);
        return action;
    }
    hover(std::nullopt);
    return actions ? actions->dropOperation(data, std::nullopt, false) : Qt::IgnoreAction;
}

bool FileViews::acceptItemDrop(const QMimeData& data, const std::optional<FileItem>& target,
                               Qt::DropAction& performed) {
    hover(std::nullopt);
    std::optional<std::string> destination;
    if (target && target->isNavigable())
        destination = (*target)->path;
    const auto actions = receiver();
    if (!actions)
        return false;
    const Qt::DropAction action = actions->dropOperation(data, destination, true);
    if (action == Qt::IgnoreAction)
        return false;
    // A drop past the intake limits, or of anything but local files, holds no URLs.
    const auto paths = droppedFilePaths(data);
    if (paths.empty())
        return false;
    actions->dropped(paths, destination ? Location::folder(*destination) : listLocation_, action);
    performed = action;
    return true;
}

Qt::DropAction FileViews::validateDrop(const QMimeData& data, std::optional<std::int64_t> row) {
    if (row) {
        const auto target = item(*row);
        if (!target) {
            // A row whose item is not known yet takes no drop.
            hover(std::nullopt);
            return Qt::IgnoreAction;
        }
        return validateItemDrop(data, target);
    }
    return validateItemDrop(data, std::nullopt);
}

bool FileViews::acceptDrop(const QMimeData& data, std::optional<std::int64_t> row,
                           Qt::DropAction& performed) {
    if (row) {
        const auto target = item(*row);
        if (!target) {
            hover(std::nullopt);
            return false;
        }
        return acceptItemDrop(data, target, performed);
    }
    return acceptItemDrop(data, std::nullopt, performed);
}

Qt::DropAction FileViews::validateOutlineDrop(const QMimeData& data, const QModelIndex& index) {
    if (!outline_)
        return Qt::IgnoreAction;
    if (index.isValid()) {
        const auto target = outline_->listItem(index);
        if (!target) {
            hover(std::nullopt);
            return Qt::IgnoreAction;
        }
        return validateItemDrop(data, target);
    }
    return validateItemDrop(data, std::nullopt);
}

bool FileViews::acceptOutlineDrop(const QMimeData& data, const QModelIndex& index,
                                  Qt::DropAction& performed) {
    if (!outline_)
        return false;
    if (index.isValid()) {
        const auto target = outline_->listItem(index);
        if (!target) {
            hover(std::nullopt);
            return false;
        }
        return acceptItemDrop(data, target, performed);
    }
    return acceptItemDrop(data, std::nullopt, performed);
}

bool FileViews::startItemDrag(QWidget& view, const std::vector<FileItem>& items) {
    if (items.empty() || PagedDragSource::active())
        return false;
    // Items inside another dragged folder travel with it.
    const auto top = FileSelection::topLevel(items);
    const std::set<std::string> kept(top.begin(), top.end());
    fileDrag_.clear();
    std::vector<FileDragItem> writers;
    for (const auto& each : items)
        if (kept.contains(each->path))
            writers.push_back(fileDrag_.writer(FileDragRecord(each)));
    auto* drag = new QDrag(&view);
    drag->setMimeData(fileDragData(writers).release());
    fileDrag_.begin(*drag->mimeData());
    QPointer<FileViews> self(this);
    // Inside the application a drop copies, moves or links; Qt offers the same to other
    // applications, whose default stays a copy.
    drag->exec(localFileDragMask, Qt::CopyAction);
    if (!self)
        return true;
    fileDrag_.clear();
    if (const auto actions = receiver())
        actions->fileDragEnded();
    return true;
}

} // namespace ferrowin
