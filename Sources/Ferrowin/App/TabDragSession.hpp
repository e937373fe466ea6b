#pragma once
// A tab dragged out of its window's strip. No platform drag and drop: an application-wide event
// filter follows the mouse, a frameless window with the tab's title follows the pointer, every
// window shows its tab bar, and the strip under the pointer shows where the tab would land.
// Releasing over a strip moves the tab there; anywhere else it moves the window (its only tab)
// or opens the tab in a new window. Escape cancels.

#include "Codec/Uuid.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QLabel;
class QWidget;

namespace ferrowin {

class BrowserWindow;
class NativeTabStrip;

class TabDragSession final : public QObject {
public:
    static constexpr double tick = 0.075;

    // Starts a drag of the tab (ending a running one first).
    static void begin(const Uuid& id, const std::string& title, BrowserWindow* owner,
                      QPoint globalPosition);
    static TabDragSession* current();
    static void cleanUpCurrent();

    TabDragSession(const Uuid& id, const std::string& title, BrowserWindow* owner);
    ~TabDragSession() override;

    void update(QPoint globalPoint);
    // The browser window whose tab strip is under the point, if any.
    BrowserWindow* destination(QPoint globalPoint) const;
    // The release at a point: a receive or a detach.
    void drop(QPoint globalPoint);
    void cleanUp();
    BrowserWindow* owner() const;
    QWidget* preview() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<BrowserWindow> owner_;
    Uuid id_;
    std::unique_ptr<QWidget> preview_;
    bool monitoring_ = false;
    Task edgeScroll_;
    QPointer<NativeTabStrip> indicated_;
    Alive alive_;
};

} // namespace ferrowin
