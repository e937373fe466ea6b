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
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ferrowin {

// The paths of a drop, read as a paste reads them (FilePasteboardIntake): "text/uri-list", else
// the gnome list, each a plain local file URL without query or fragment, names kept as bytes;
// empty when the intake refuses the content.
std::vector<std::string> droppedFilePaths(const QMimeData& data);

class BreadcrumbButton;

// What a breadcrumb asks of the location bar that shows it; each call names the crumb's folder.
class BreadcrumbHost {
public:
    virtual ~BreadcrumbHost() = default;

    virtual void crumbClicked(const std::string& path) = 0;
    // The operation files dragged over the crumb may do in its folder; Qt::IgnoreAction refuses.
    virtual Qt::DropAction crumbDropOperation(const QMimeData& data, const std::string& path,
                                              bool accepting) = 0;
    virtual void filesDroppedOnCrumb(const std::vector<std::string>& paths, const std::string& path,
                                     Qt::DropAction operation) = 0;
    // A drag rested on a crumb of another folder than the one shown for `hoverDelay`.
    virtual void crumbHoverOpened(const std::string& path) = 0;
    // A drag over the crumb ended (dropped or given up), or only left it.
    virtual void crumbDragFinished(BreadcrumbButton& button, bool ended) = 0;
};

class BreadcrumbButton final : public QPushButton {
public:
    static constexpr double hoverDelay = 0.8;

    // A crumb without a path only shows its title; `current` is the crumb of the folder shown.
    // The host is held weakly: once it is gone, the crumb does nothing.
    BreadcrumbButton(const std::string& title, const std::string& path, bool current,
                     std::weak_ptr<BreadcrumbHost> host, MainThread main,
                     QWidget* parent = nullptr);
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

    Qt::DropAction operation(const QMimeData& data, bool accepting) const;
    void finished(bool ended);

    std::string path_;
    bool current_ = false;
    std::weak_ptr<BreadcrumbHost> host_;
    MainThread main_;
    Task hoverTask_;
    bool draggingOver_ = false;
    bool highlighted_ = false;
    Alive alive_;
};

} // namespace ferrowin
