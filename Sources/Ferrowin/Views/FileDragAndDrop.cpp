/*
 * Decides what a drag over the grid, list or outline would do, performs the drop, and starts drags
 * of the views' own items. Rows and outline indexes are first resolved to items; then one
 * validating and one accepting routine apply the same destination rules to every view. Validating
 * also drives the timer that opens a folder under a resting drag, and accepting stops it. A drag
 * out fills the drag selection, runs Qt's drag loop and clears the selection afterwards, while a
 * paged listing hands its rows to the paged drag instead.
 */
#include "Views/FileDragAndDrop.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Selection/FileSelection.hpp"
#include "Views/PagedFileDrag.hpp"

#include <QDrag>
#include <QMimeData>

namespace ferrowin {

// Members are initialised in the order they are declared, so pagedDrag_ copies the executor before
// hoverOpen_ moves it away. Declaring them the other way round would hand pagedDrag_ a moved-from
// executor.
FileDragAndDrop::FileDragAndDrop(std::shared_ptr<FileDropHost> host, asio::any_io_executor main,
                                 Clock& clock)
    : host_(std::move(host)), pagedDrag_(main), hoverOpen_(std::move(main), clock) {}

Qt::DropAction FileDragAndDrop::validateItemDrop(const QMimeData& data,
                                                 const std::optional<FileItem>& target) {
    const auto actions = host_->actions();
    // An item that cannot be navigated into is no destination: over a plain file the drop is
    // judged like one on empty space, for the folder on show.
    if (target && target->isNavigable()) {
        const Qt::DropAction action =
            actions ? actions->dropOperation(data, (*target)->path, false) : Qt::IgnoreAction;
        // The timer runs only for a folder that would take the drop, so a refused drag does not
        // open folders it passes over.
        hover(action == Qt::IgnoreAction ? std::nullopt : target);
        return action;
    }
    hover(std::nullopt);
    return actions ? actions->dropOperation(data, std::nullopt, false) : Qt::IgnoreAction;
}

bool FileDragAndDrop::acceptItemDrop(const QMimeData& data, const std::optional<FileItem>& target,
                                     Qt::DropAction& performed) {
    // Ends the hover before any early return, so the timer cannot navigate away after the drop,
    // even when the drop is refused.
    hover(std::nullopt);
    std::optional<std::string> destination;
    if (target && target->isNavigable())
        destination = (*target)->path;
    const auto actions = host_->actions();
    if (!actions)
        return false;
    // The operation is asked for again, because the answer given while validating is not kept and
    // may no longer hold.
    const Qt::DropAction action = actions->dropOperation(data, destination, true);
    if (action == Qt::IgnoreAction)
        return false;
    // A drop past the intake limits, or of anything but local files, holds no URLs.
    const auto paths = droppedFilePaths(data);
    if (paths.empty())
        return false;
    actions->dropped(paths, destination ? Location::folder(*destination) : host_->locationOnShow(),
                     action);
    // Written only once the drop has been handed on; on every false return the caller's value
    // stays as it was.
    performed = action;
    return true;
}

Qt::DropAction FileDragAndDrop::validateDrop(const QMimeData& data,
                                             std::optional<std::int64_t> row) {
    if (row) {
        const auto target = host_->item(*row);
        // An empty target means empty space to validateItemDrop, so an unknown row has to stop
        // here or its drop would be offered to the folder on show.
        if (!target) {
            // A row whose item is not known yet takes no drop.
            hover(std::nullopt);
            return Qt::IgnoreAction;
        }
        return validateItemDrop(data, target);
    }
    return validateItemDrop(data, std::nullopt);
}

bool FileDragAndDrop::acceptDrop(const QMimeData& data, std::optional<std::int64_t> row,
                                 Qt::DropAction& performed) {
    if (row) {
        const auto target = host_->item(*row);
        if (!target) {
            hover(std::nullopt);
            return false;
        }
        return acceptItemDrop(data, target, performed);
    }
    return acceptItemDrop(data, std::nullopt, performed);
}

Qt::DropAction FileDragAndDrop::validateOutlineDrop(const QMimeData& data,
                                                    const QModelIndex& index) {
    if (!host_->hasOutline())
        return Qt::IgnoreAction;
    if (index.isValid()) {
        // As with rows, a valid index without an item must not be passed on as an empty target,
        // which would stand for empty space.
        const auto target = host_->outlineItem(index);
        if (!target) {
            hover(std::nullopt);
            return Qt::IgnoreAction;
        }
        return validateItemDrop(data, target);
    }
    return validateItemDrop(data, std::nullopt);
}

bool FileDragAndDrop::acceptOutlineDrop(const QMimeData& data, const QModelIndex& index,
                                        Qt::DropAction& performed) {
    if (!host_->hasOutline())
        return false;
    if (index.isValid()) {
        const auto target = host_->outlineItem(index);
        if (!target) {
            hover(std::nullopt);
            return false;
        }
        return acceptItemDrop(data, target, performed);
    }
    return acceptItemDrop(data, std::nullopt, performed);
}

void FileDragAndDrop::hover(const std::optional<FileItem>& item) {
    // Validation calls this again and again while the drag moves. Returning early for an unchanged
    // folder lets its timer run on; rescheduling each time would keep a moving drag from ever
    // reaching 800 ms.
    if (item ? hoverPath_ == (*item)->path : !hoverPath_)
        return;
    hoverOpen_.cancel();
    if (!item) {
        hoverPath_.reset();
        return;
    }
    hoverPath_ = (*item)->path;
    // The path is captured by value because hoverPath_ can change before the timer fires. Firing
    // leaves hoverPath_ set, so the same folder is not scheduled again until the hover has moved
    // off it.
    hoverOpen_.schedule(std::chrono::milliseconds(800), [this, path = (*item)->path] {
        if (auto actions = host_->actions())
            actions->navigate(Location::folder(path));
    });
}

bool FileDragAndDrop::startItemDrag(QWidget& view, const std::vector<FileItem>& items) {
    if (items.empty() || PagedDragSource::active())
        return false;
    // Items inside another dragged folder travel with it.
    const auto top = FileSelection::topLevel(items);
    const std::set<std::string> kept(top.begin(), top.end());
    // Records left from an earlier drag would make the pending set differ from the paths written
    // now, and begin() would then bind nothing.
    fileDrag_.clear();
    std::vector<FileDragItem> writers;
    for (const auto& each : items)
        if (kept.contains(each->path))
            writers.push_back(fileDrag_.writer(FileDragRecord(each)));
    auto* drag = new QDrag(&view);
    drag->setMimeData(fileDragData(writers).release());
    // The data must already belong to the drag: begin() remembers its address, and a drop is
    // recognised by that same address.
    fileDrag_.begin(*drag->mimeData());
    const AliveToken alive = alive_.token();
    // Inside the application a drop copies, moves or links; Qt offers the same to other
    // applications, whose default stays a copy.
    drag->exec(localFileDragMask, Qt::CopyAction);
    // exec() runs a nested event loop in which this object may be destroyed. After that only the
    // local token may be touched, not a member; the answer is still true because a drag did run.
    if (alive.expired())
        return true;
    fileDrag_.clear();
    if (const auto actions = host_->actions())
        actions->fileDragEnded();
    return true;
}

bool FileDragAndDrop::preparePagedDrag(QWidget& view, const std::set<std::int64_t>& rows,
                                       const QMouseEvent* event) {
    PagedFileSelection selection;
    selection.roots = rows;
    return preparePaged(view, std::move(selection), event, false);
}

bool FileDragAndDrop::preparePagedOutlineDrag(QWidget& outline, const QMouseEvent* event) {
    if (!host_->pagedSource())
        return false;
    if (!event || !host_->hasOutline())
        return true;
    auto native = host_->outlineSelection();
    // An incomplete selection answers true without preparing anything, so neither a paged nor a
    // native drag starts with items left out.
    if (!native)
        return true;
    PagedFileSelection selection;
    selection.roots = std::move(native->roots);
    selection.children = std::move(native->children);
    // Items inside dragged folders are rows of their own only in the outline.
    return preparePaged(outline, std::move(selection), event, true);
}

bool FileDragAndDrop::preparePaged(QWidget& view, PagedFileSelection selection,
                                   const QMouseEvent* event, bool pruneChildren) {
    auto source = host_->pagedSource();
    // The source is checked before the event, so a resident listing answers false even without an
    // event and its native drag goes ahead.
    if (!source)
        return false;
    if (!event)
        return true;
    selection.source = std::move(source);
    pagedDrag_.prepare(std::move(selection), host_, view, *event, pruneChildren);
    return true;
}

} // namespace ferrowin
