/*
 * Turns clicks and drag events on a crumb into calls to its host, which decides the drop operation
 * and does the work. updateDrag() answers each move, keeps the highlight and starts one delayed
 * task per visit; a drop, a leave or a refusal goes through cancelHover(), which undoes all of
 * that state. The host is locked anew for each call, so nothing is sent once it is gone.
 */
#include "Browser/BreadcrumbButton.hpp"

#include "Browser/FilePasteboardIntake.hpp"

#include "Runtime/Async.hpp"

#include <QDragEnterEvent>
#include <QMimeData>

namespace ferrowin {

std::vector<std::string> droppedFilePaths(const QMimeData& data) {
    const auto items = FilePasteboardIntake::droppedItems(data);
    try {
        return FilePasteboardIntake::decode(
            std::int64_t(items.size()), FilePasteboardIntake::Limits::standard(),
            [&](std::int64_t index) { return std::optional(items[std::size_t(index)]); },
            [] { return true; });
    } catch (const FilePasteboardIntake::Refused&) {
        return {};
    }
}

BreadcrumbButton::BreadcrumbButton(const std::string& title, const std::string& path, bool current,
                                   std::weak_ptr<BreadcrumbHost> host, MainThread main,
                                   QWidget* parent)
    : QPushButton(qs(title), parent), path_(path), current_(current), host_(std::move(host)),
      main_(std::move(main)) {
    setFlat(true);
    // A crumb without a path takes no drops, so Qt sends it no drag events.
    setAcceptDrops(!path.empty());
    connect(this, &QPushButton::clicked, this, [this] {
        if (const auto host = host_.lock(); host && !path_.empty())
            host->crumbClicked(path_);
    });
}

// `accepting` is false while a drag moves and true when it is dropped.
Qt::DropAction BreadcrumbButton::operation(const QMimeData& data, bool accepting) const {
    const auto host = host_.lock();
    if (!host || path_.empty())
        return Qt::IgnoreAction;
    return host->crumbDropOperation(data, path_, accepting);
}

void BreadcrumbButton::finished(bool ended) {
    if (const auto host = host_.lock(); host && !path_.empty())
        host->crumbDragFinished(*this, ended);
}

void BreadcrumbButton::setHighlighted(bool on) {
    highlighted_ = on;
    setDown(on);
}

void BreadcrumbButton::cancelHover() {
    hoverTask_ = {};
    draggingOver_ = false;
    setHighlighted(false);
}

Qt::DropAction BreadcrumbButton::updateDrag(const QMimeData& data) {
    const Qt::DropAction operation = this->operation(data, false);
    if (operation == Qt::IgnoreAction) {
        cancelHover();
        return Qt::IgnoreAction;
    }
    setHighlighted(true);
    // Later moves stop here, so moving within the crumb does not restart the wait: entering at 0 s
    // and moving at 0.5 s still opens at 0.8 s.
    if (draggingOver_)
        return operation;
    draggingOver_ = true;
    if (!current_) {
        AliveToken alive = alive_.token();
        hoverTask_ = afterDelay(main_, hoverDelay, alive, [this] {
            // The host may go and the crumb may be hidden during the wait, so both are checked
            // again.
            const auto host = host_.lock();
            if (draggingOver_ && window() && !isHidden() && host)
                host->crumbHoverOpened(path_);
        });
    }
    return operation;
}

bool BreadcrumbButton::performDrop(const QMimeData& data) {
    // Stops the pending open first, so that a drop does not also open the folder.
    cancelHover();
    const Qt::DropAction operation = this->operation(data, true);
    const auto paths = droppedFilePaths(data);
    const bool done = operation != Qt::IgnoreAction && !paths.empty();
    if (const auto host = host_.lock(); done && host)
        host->filesDroppedOnCrumb(paths, path_, operation);
    // Reported even when nothing was taken, since the drag is over either way.
    finished(true);
    return done;
}

void BreadcrumbButton::dragExited() {
    cancelHover();
    finished(false);
}

void BreadcrumbButton::dragEnded() {
    cancelHover();
    finished(true);
}

// An entering drag is answered as a moving one.
void BreadcrumbButton::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void BreadcrumbButton::dragMoveEvent(QDragMoveEvent* event) {
    answerDrag(*event, updateDrag(*event->mimeData()));
}

void BreadcrumbButton::dragLeaveEvent(QDragLeaveEvent*) {
    dragExited();
}

void BreadcrumbButton::dropEvent(QDropEvent* event) {
    // Asked here as well, because performDrop() returns only whether it succeeded, not the
    // operation that the event must carry back.
    const auto operation = this->operation(*event->mimeData(), true);
    if (performDrop(*event->mimeData())) {
        event->setDropAction(operation);
        event->accept();
    } else {
        event->ignore();
    }
}

void BreadcrumbButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::ParentChange && !window())
        cancelHover();
}

} // namespace ferrowin
