#include "Browser/BreadcrumbButton.hpp"

#include "Browser/FilePasteboardIntake.hpp"

#include "Runtime/Async.hpp"

#include <QDragEnterEvent>
#include <QMimeData>

namespace ferrowin {

std::vector<QUrl> droppedFileURLs(const QMimeData& data) {
    constexpr qsizetype maximumItems = 10000, maximumItemBytes = 32768, maximumPathBytes = 4096,
                        maximumBytes = 4 * 1024 * 1024;
    QList<QUrl> urls = data.urls();
    // A peer that offers only GNOME's list of copied files is read through that list.
    if (urls.isEmpty() && data.hasFormat("x-special/gnome-copied-files"))
        for (const auto& item : FilePasteboardIntake::offeredItems(data))
            urls.push_back(QUrl::fromEncoded(QByteArray::fromStdString(item), QUrl::StrictMode));
    if (urls.size() > maximumItems)
        return {};
    std::vector<QUrl> result;
    qsizetype total = 0;
    for (const QUrl& url : urls) {
        const qsizetype itemBytes = url.toEncoded().size();
        total += itemBytes;
        if (!url.isLocalFile() || itemBytes > maximumItemBytes || total > maximumBytes)
            return {};
        const QByteArray path = url.toLocalFile().toUtf8();
        if (path.size() > maximumPathBytes || path.isEmpty() || path.front() != '/' ||
            path.contains('\0'))
            return {};
        result.push_back(url);
    }
    return result;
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
    const auto urls = droppedFileURLs(data);
    const bool done = operation != Qt::IgnoreAction && !urls.empty();
    if (done && filesDropped)
        filesDropped(urls, operation == Qt::CopyAction);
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
