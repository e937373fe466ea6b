#pragma once
// One breadcrumb of the location bar: a flat button that runs its click handler, and a target
// for dragged files that asks its bar for the operation, highlights itself, opens its folder
// after the drag has rested on it for 0.8 s and hands the dropped URLs to its bar.

#include "Browser/SharedControls.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <QPushButton>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ferrowin {

// The paths of a drop, read as a paste reads them (FilePasteboardIntake): "text/uri-list", else
// the gnome list, each a plain local file URL without query or fragment, names kept as bytes;
// empty when the intake refuses the content.
std::vector<std::string> droppedFilePaths(const QMimeData& data);

class BreadcrumbButton final : public QPushButton {
public:
    static constexpr double hoverDelay = 0.8;

    BreadcrumbButton(const std::string& title, const std::string& path,
                     std::function<void()> handler, MainThread main, QWidget* parent = nullptr);

    std::function<void()> handler;
    std::function<Qt::DropAction(const QMimeData&, bool accepting)> fileOperation;
    std::function<void(const std::vector<std::string>&, Qt::DropAction)> filesDropped;
    std::function<void()> hoverOpen;
    std::function<void(bool ended)> dragFinished;
    bool isDraggingOver() const noexcept { return draggingOver_; }
    bool highlighted() const noexcept { return highlighted_; }
    void cancelHover();

    // The drag-destination steps, also driven directly by tests.
    Qt::DropAction updateDrag(const QMimeData& data);
    bool performDrop(const QMimeData& data);
    void dragExited();
    void dragEnded();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHighlighted(bool on);

    MainThread main_;
    Task hoverTask_;
    bool draggingOver_ = false;
    bool highlighted_ = false;
    Alive alive_;
};

} // namespace ferrowin
