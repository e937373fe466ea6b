#pragma once
// The path bar of a browser window: the active tab's location as breadcrumbs, root first, with
// the leading ones collapsed into an overflow button when the row does not fit; the same view
// turns into a text field for typing a location. It decides nothing itself: every effect goes
// through the callbacks its window installs, and the window tells it what to show.

#include "Browser/BreadcrumbButton.hpp"
#include "Model/Location.hpp"

#include <QLineEdit>
#include <QRectF>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;

namespace ferrowin {

// Where each breadcrumb, chevron and the overflow button go in a row of width W.
struct BreadcrumbLayout {
    static constexpr double gap = 16, overflowWidth = 30, minimumWidth = 30;
    std::size_t firstVisible = 0;
    bool overflowVisible = false;
    QRectF overflowFrame;
    std::vector<std::optional<QRectF>> crumbs;     // none when hidden
    std::vector<std::optional<QRectF>> separators; // none when hidden

    static BreadcrumbLayout fit(const std::vector<double>& widths, double width, double height,
                                bool rightToLeft);
};

// The symbol of a well-known folder ("house" for the home folder …); empty for any other path.
std::string placeIcon(const std::string& path);

// What the location bar asks of the window that shows it; a path names a breadcrumb's folder.
class LocationBarHost {
public:
    virtual ~LocationBarHost() = default;

    virtual void navigate(const Location& location) = 0;
    // Return in the field: a typed location to check before going there.
    virtual void submitted(const Location& location) = 0;
    // Tab in the field: the typed text to complete.
    virtual void complete(const std::string& text) = 0;
    // A breadcrumb's context menu, which the bar shows and lets go when it closes.
    virtual QMenu* menuForPath(const std::string& path) = 0;
    virtual void openPathInTab(const std::string& path) = 0;
    // The operation files dragged over a breadcrumb may do in its folder, and their drop.
    virtual Qt::DropAction dropOperation(const QMimeData& data, const std::string& path,
                                         bool accepting) = 0;
    virtual void filesDropped(const std::vector<std::string>& paths, const std::string& path,
                              Qt::DropAction operation) = 0;
};

class LocationBar final : public QWidget {
    Q_OBJECT
public:
    explicit LocationBar(MainThread main, QWidget* parent = nullptr);
    ~LocationBar() override;

    // Without a host the bar shows its location and goes nowhere.
    void setHost(std::unique_ptr<LocationBarHost> host) { host_ = std::move(host); }

    void update(const Location& location);
    void edit();
    void cancelDropHover();
    // A right or middle press in the bar's window at a window position; true when used.
    bool handleContextEvent(QWidget* window, QPoint windowPosition, Qt::MouseButton button,
                            Qt::KeyboardModifiers modifiers);
    void setLayoutDirection(Qt::LayoutDirection direction);
    void showParents();
    void submit();
    // The typed location cannot be shown: the text stays for the user to correct, with the
    // reason beside it.
    void refuse(const std::string& reason);

    const Location& location() const noexcept { return location_; }
    QLineEdit* field() const noexcept { return field_; }
    QWidget* crumbs() const noexcept { return crumbs_; }
    QToolButton* overflow() const noexcept { return overflow_; }
    const std::vector<BreadcrumbButton*>& buttons() const noexcept { return buttons_; }
    const std::vector<QLabel*>& separators() const noexcept { return separators_; }
    const std::vector<Breadcrumb>& hiddenParents() const noexcept { return hiddenParents_; }
    const std::optional<Location>& dragRoute() const noexcept { return dragRoute_; }
    bool fieldVisible() const;
    // The parent menu as it would pop up: deepest hidden parent first.
    QMenu* buildParentsMenu();

    // Lays the row out at once (also run on every resize).
    void relayout();

signals:
    // The text changed, was given up or submitted: a completion under way no longer fits it.
    void completionInvalidated();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void invalidate();
    std::vector<Breadcrumb> route() const;
    std::string basePath() const;
    void dragFinished(BreadcrumbButton* button, bool ended);
    void hoverOpened(const std::string& path);

    class CrumbHost;

    MainThread main_;
    std::unique_ptr<LocationBarHost> host_;
    std::shared_ptr<CrumbHost> crumbHost_;
    QWidget* crumbs_;
    QLineEdit* field_;
    QToolButton* overflow_;
    std::vector<BreadcrumbButton*> buttons_;
    std::vector<QLabel*> separators_;
    std::vector<Breadcrumb> hiddenParents_;
    std::optional<Location> dragRoute_;
    std::optional<std::vector<double>> dragWidths_;
    bool rebuilding_ = false;
    Location location_;
};

} // namespace ferrowin
