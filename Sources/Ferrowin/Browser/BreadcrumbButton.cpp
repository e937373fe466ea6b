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

BreadcrumbButton::BreadcrumbButton(const std::string& title, const std::string& path,
                                   std::function<void()> handler_, MainThread main, QWidget* parent)
    : QPushButton(qs(title), parent), handler(std::move(handler_)), main_(std::move(main)) {
    setFlat(true);
    setAcceptDrops(!path.empty());
    connect(this, &QPushButton::clicked, this, [this] {
        if (handler)
            handler();
    });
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
    const Qt::DropAction operation = fileOperation ? fileOperation(data, false) : Qt::IgnoreAction;
    if (operation == Qt::IgnoreAction) {
        cancelHover();
        return Qt::IgnoreAction;
    }
    setHighlighted(true);
    if (draggingOver_)
        return operation;
    draggingOver_ = true;
    if (hoverOpen) {
        AliveToken alive = alive_.token();
        hoverTask_ = afterDelay(main_, hoverDelay, alive, [this] {
            if (draggingOver_ && window() && !isHidden() && hoverOpen)
                hoverOpen();
        });
    }
    return operation;
}

bool BreadcrumbButton::performDrop(const QMimeData& data) {
    cancelHover();
    const Qt::DropAction operation = fileOperation ? fileOperation(data, true) : Qt::IgnoreAction;
    const auto paths = droppedFilePaths(data);
    const bool done = operation != Qt::IgnoreAction && !paths.empty();
    if (done && filesDropped)
        filesDropped(paths, operation);
    if (dragFinished)
        dragFinished(true);
    return done;
}

void BreadcrumbButton::dragExited() {
    cancelHover();
    if (dragFinished)
        dragFinished(false);
}

void BreadcrumbButton::dragEnded() {
    cancelHover();
    if (dragFinished)
        dragFinished(true);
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
    const auto operation =
        fileOperation ? fileOperation(*event->mimeData(), true) : Qt::IgnoreAction;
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
