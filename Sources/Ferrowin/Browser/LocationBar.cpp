/*
 * Shows a location as a row of breadcrumb buttons or, while editing, as a text field over the same
 * area. update rebuilds the buttons from route(), and relayout measures them, has
 * BreadcrumbLayout::fit place them and keeps the parents that do not fit in hiddenParents_ for the
 * overflow menu. Clicks, drops and entered text go to host_, which may be null; the buttons reach
 * it through CrumbHost. When a drag opens folders by hovering, dragRoute_ and dragWidths_ hold the
 * crumbs it started with, so that they stay in place under the pointer.
 */
#include "Browser/LocationBar.hpp"

#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Platform/UserFolders/UserFolders.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <algorithm>

namespace ferrowin {

// Works from the leading edge and mirrors each frame for right-to-left. The results have one entry
// for each width, and hidden crumbs keep an empty one. For widths 80, 60 and 100 in a width of
// 180, the crumbs overflow; the last one needs 100 + 46 = 146, and 60 more would pass 180, so only
// the last is shown, from 46 to 146.
BreadcrumbLayout BreadcrumbLayout::fit(const std::vector<double>& widths, double width,
                                       double height, bool rightToLeft) {
    BreadcrumbLayout layout;
    const std::size_t n = widths.size();
    layout.crumbs.resize(n);
    layout.separators.resize(n);
    if (n == 0)
        return layout;
    const double W = std::max(width, 0.0);
    double sum = 0;
    for (double w : widths)
        sum += w;
    // A single crumb does not overflow; it is narrowed to the width instead.
    const bool overflow = n > 1 && W < sum + gap * double(n - 1);
    std::size_t e = 0;
    if (overflow) {
        e = n - 1;
        // The last crumb is reserved first, cut to the room there is. The 46 is the offset at
        // which the first visible crumb starts behind the overflow button, so it must match the
        // start value of d below.
        double t = std::min(std::max(W - 46, 0.0), widths[n - 1]) + 46;
        // Adds parents from the nearest outwards while they fit. All of them plus the 46 cannot
        // fit once they overflow, so e stays at 1 or more and the overflow button is shown.
        while (e >= 1) {
            if (t + widths[e - 1] + gap > W)
                break;
            t += widths[e - 1] + gap;
            --e;
        }
    }
    layout.firstVisible = e;
    layout.overflowVisible = e > 0;
    if (layout.overflowVisible)
        layout.overflowFrame =
            QRectF(rightToLeft ? W - overflowWidth : 0, 0, overflowWidth, height);
    double d = layout.overflowVisible ? 46 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < e)
            continue;
        // A separator stands in front of its crumb. The first visible crumb has one only if the
        // overflow button comes before it.
        const bool separatorHidden = i == e && !layout.overflowVisible;
        if (!separatorHidden) {
            // With d at 46 the separator runs from 33 to 43, which leaves 3 before the crumb.
            // Mirrored in a width of 180 it starts at 180 - 33 - 10 = 137.
            const double x = d - 13;
            layout.separators[i] = QRectF(rightToLeft ? W - x - 10 : x, (height - 12) / 2, 10, 12);
        }
        // Cuts the crumb to the remaining room, down to zero but not below.
        const double w = std::min(std::max(W - d, 0.0), widths[i]);
        layout.crumbs[i] = QRectF(rightToLeft ? W - d - w : d, 0, w, height);
        d += w + gap;
    }
    return layout;
}

std::string placeIcon(const std::string& path) {
    using platform::UserFolder;
    // Tested first, so a documents or downloads folder that is set to the home folder itself still
    // gets the house. An unknown path gives an empty string, and the caller decides what to show
    // instead.
    if (path == platform::homeFolder())
        return "house";
    if (path == platform::applicationsFolder)
        return "square.grid.2x2";
    const std::pair<UserFolder, const char*> folders[] = {
        {UserFolder::documents, "doc"},
        {UserFolder::downloads, "arrow.down.circle"},
        {UserFolder::pictures, "photo"},
        {UserFolder::music, "music.note"},
        {UserFolder::movies, "film"}};
    for (const auto& [folder, symbol] : folders)
        if (path == platform::userFolder(folder))
            return symbol;
    return {};
}

// What the bar's breadcrumbs ask of it.
class LocationBar::CrumbHost final : public BreadcrumbHost {
public:
    explicit CrumbHost(LocationBar& bar) : bar_(bar) {}

    void crumbClicked(const std::string& path) override {
        if (bar_.host_)
            bar_.host_->navigate(Location::folder(path));
    }
    Qt::DropAction crumbDropOperation(const QMimeData& data, const std::string& path,
                                      bool accepting) override {
        // While the text field covers the crumbs, or the bar is hidden, a drop on a crumb is
        // turned down.
        if (bar_.isHidden() || bar_.fieldVisible() || !bar_.host_)
            return Qt::IgnoreAction;
        return bar_.host_->dropOperation(data, path, accepting);
    }
    void filesDroppedOnCrumb(const std::vector<std::string>& paths, const std::string& path,
                             Qt::DropAction operation) override {
        if (bar_.host_)
            bar_.host_->filesDropped(paths, path, operation);
    }
    void crumbHoverOpened(const std::string& path) override { bar_.hoverOpened(path); }
    void crumbDragFinished(BreadcrumbButton& button, bool ended) override {
        bar_.dragFinished(&button, ended);
    }

private:
    LocationBar& bar_;
};

LocationBar::LocationBar(MainThread main, QWidget* parent)
    : QWidget(parent), main_(std::move(main)), crumbHost_(std::make_shared<CrumbHost>(*this)),
      location_(Location::folder(platform::homeFolder())) {
    setObjectName("locationBar");
    crumbs_ = new QWidget(this);
    crumbs_->setObjectName("breadcrumbs");
    field_ = new QLineEdit(this);
    field_->hide();
    field_->setPlaceholderText(qs(L("Enter a location")));
    field_->setObjectName("locationEntry");
    field_->setAccessibleName(qs(L("Location")));
    field_->setLayoutDirection(Qt::LeftToRight);
    // The filter catches Escape and Tab before the field does; Tab would otherwise move the focus
    // away.
    field_->installEventFilter(this);
    // textEdited reports only what the user types, not setText, so edit() has to invalidate the
    // completion itself.
    connect(field_, &QLineEdit::textEdited, this, [this] { invalidate(); });
    connect(field_, &QLineEdit::editingFinished, this, [this] { invalidate(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    overflow_ = new QToolButton(crumbs_);
    overflow_->setIcon(symbolIcon("ellipsis"));
    if (overflow_->icon().isNull())
        overflow_->setText("…");
    overflow_->setAutoRaise(true);
    overflow_->setToolTip(qs(L("Show parent folders")));
    overflow_->setAccessibleName(qs(L("Parent folders")));
    overflow_->setObjectName("parentLocations");
    overflow_->hide();
    connect(overflow_, &QToolButton::clicked, this, [this] { showParents(); });
    setMinimumHeight(28);
}

// The field loses its focus while the widget base tears it down, after this bar's members are
// gone: its signals must no longer reach the bar.
LocationBar::~LocationBar() {
    QObject::disconnect(field_, nullptr, this, nullptr);
}

void LocationBar::invalidate() {
    emit completionInvalidated();
}

bool LocationBar::fieldVisible() const {
    // Asks for the field's own hidden flag, not isVisible(), which would also be false while the
    // window is not shown.
    return !field_->isHidden();
}

std::string LocationBar::basePath() const {
    // Relative entries are resolved against this folder; a location that is no folder uses the
    // home folder.
    return location_.isFolder() ? location_.folderPath() : platform::homeFolder();
}

std::vector<Breadcrumb> LocationBar::route() const {
    // During a hover-opened drag the crumbs of its start stay on show, though location_ has moved
    // on.
    const Location& shown = dragRoute_ ? *dragRoute_ : location_;
    auto crumbs = shown.breadcrumbs();
    // A location without crumbs gets one with its title and an empty path, so update makes at
    // least one button. The empty path marks it as having no folder to act on.
    if (crumbs.empty())
        crumbs.push_back({shown.title(), ""});
    return crumbs;
}

void LocationBar::update(const Location& location) {
    // Tearing down the old buttons can report a finished drag. dragFinished ignores such reports
    // while this is set; otherwise it could call cancelDropHover and enter update again.
    rebuilding_ = true;
    invalidate();
    if (field_->hasFocus())
        field_->clearFocus();
    location_ = location;
    field_->hide();
    crumbs_->show();
    for (auto* button : buttons_) {
        // update can run inside a call from one of these buttons, as when dragFinished leads to
        // cancelDropHover. The button therefore has to outlive the call: it is hidden now and
        // deleted later.
        button->cancelHover();
        button->hide();
        button->deleteLater();
    }
    for (auto* separator : separators_) {
        separator->hide();
        separator->deleteLater();
    }
    buttons_.clear();
    separators_.clear();
    if (dragRoute_) {
        const auto crumbs = dragRoute_->breadcrumbs();
        // The drag's route is kept only while the new location is one of its crumbs. If a drag
        // began in /a/b/c, opening /a keeps all the crumbs, while going to /x drops the route and
        // its widths.
        const bool inside = location.isFolder() &&
                            std::any_of(crumbs.begin(), crumbs.end(), [&](const Breadcrumb& b) {
                                return b.path == location.folderPath();
                            });
        if (!inside) {
            dragRoute_.reset();
            dragWidths_.reset();
        }
    }
    for (const auto& crumb : route()) {
        const std::string path = crumb.path;
        // Compared with the real location, not the end of the route, so during a drag a crumb in
        // the middle can be the current one.
        const bool current = location.isFolder() && location.folderPath() == path;
        auto* button = new BreadcrumbButton(crumb.title, path, current, crumbHost_, main_, crumbs_);
        QFont font = button->font();
        font.setPointSizeF(10);
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        button->setFont(font);
        button->setLayoutDirection(Qt::LeftToRight);
        // More than a hint: handleContextEvent reads the crumb's path back from the tooltip, so
        // its text must stay the bare path.
        button->setToolTip(qs(path));
        button->setAccessibleName(qs(L("Navigate to %@", Localization::fileArgument(crumb.title))));
        if (const auto symbol = placeIcon(path); !symbol.empty() && !path.empty())
            button->setIcon(symbolIcon(symbol));
        if (!path.empty())
            button->setProperty("path", qs(path));
        button->show();
        buttons_.push_back(button);
        auto* separator = new QLabel(crumbs_);
        const QIcon chevron = symbolIcon(layoutDirection() == Qt::RightToLeft ? "chevron.backward"
                                                                              : "chevron.forward");
        if (!chevron.isNull())
            separator->setPixmap(chevron.pixmap(10, 12));
        else
            separator->setText(layoutDirection() == Qt::RightToLeft ? "‹" : "›");
        separator->setForegroundRole(QPalette::PlaceholderText);
        separator->setObjectName("breadcrumbSeparator");
        separators_.push_back(separator);
    }
    relayout();
    rebuilding_ = false;
}

void LocationBar::setLayoutDirection(Qt::LayoutDirection direction) {
    // The base method is not virtual. A call through a QWidget pointer would skip this one and its
    // relayout.
    QWidget::setLayoutDirection(direction);
    relayout();
}

void LocationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void LocationBar::relayout() {
    crumbs_->setGeometry(rect());
    field_->setGeometry(rect());
    // There are no buttons before the first update, though a resize can already arrive.
    if (buttons_.empty())
        return;
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const double W = std::max(0, crumbs_->width());
    std::vector<double> widths;
    // The widths stored at the start of a drag keep the crumbs from shifting when another one
    // turns bold as the current folder. They are used only if there is one for each button, as the
    // frames below are looked up by button number.
    if (dragWidths_ && dragWidths_->size() == buttons_.size()) {
        widths = *dragWidths_;
    } else {
        for (auto* button : buttons_)
            widths.push_back(
                std::max<double>(button->sizeHint().width(), BreadcrumbLayout::minimumWidth));
    }
    const auto layout = BreadcrumbLayout::fit(widths, W, crumbs_->height(), rightToLeft);
    const auto crumbs = route();
    // The buttons were made from the same route, so the crumbs before firstVisible are just those
    // whose buttons get hidden below.
    hiddenParents_.assign(crumbs.begin(), crumbs.begin() + std::ptrdiff_t(layout.firstVisible));
    overflow_->setVisible(layout.overflowVisible);
    if (layout.overflowVisible)
        overflow_->setGeometry(layout.overflowFrame.toRect());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setVisible(layout.crumbs[i].has_value());
        if (layout.crumbs[i])
            buttons_[i]->setGeometry(layout.crumbs[i]->toRect());
        separators_[i]->setVisible(layout.separators[i].has_value());
        if (layout.separators[i])
            separators_[i]->setGeometry(layout.separators[i]->toRect());
    }
}

QMenu* LocationBar::buildParentsMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("parentsMenu");
    // Goes backwards so that the nearest parent is at the top and the root at the bottom.
    for (auto it = hiddenParents_.rbegin(); it != hiddenParents_.rend(); ++it) {
        const std::string path = it->path;
        const std::string symbol = placeIcon(path);
        // The path is captured by copy, because a relayout can replace hiddenParents_ while the
        // menu is open.
        auto* item = addClosureItem(*menu, it->title, [this, path] {
            if (host_)
                host_->navigate(Location::folder(path));
        });
        item->setData(qs(path));
        item->setToolTip(qs(path));
        item->setIcon(symbolIcon(symbol.empty() ? "folder" : symbol));
    }
    return menu;
}

void LocationBar::showParents() {
    QMenu* menu = buildParentsMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu opens at the lower corner of the button on its leading side.
    const QPoint corner(layoutDirection() == Qt::RightToLeft ? overflow_->width() : 0,
                        overflow_->height());
    menu->popup(overflow_->mapToGlobal(corner));
}

void LocationBar::edit() {
    // Must come before the field is shown: it can call update, which hides the field and brings
    // the crumbs back.
    cancelDropHover();
    invalidate();
    crumbs_->hide();
    field_->setToolTip({});
    field_->show();
    field_->setText(qs(basePath()));
    field_->setFocus();
    field_->selectAll();
}

bool LocationBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Rebuilding the bar for the unchanged location hides the field and discards the typed
            // text.
            update(location_);
            field_->clearFocus();
            return true;
        }
        if (key->key() == Qt::Key_Tab) {
            if (host_)
                host_->complete(field_->text().toStdString());
            // Tab is swallowed even without a host, so the focus stays in the field.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LocationBar::submit() {
    invalidate();
    // The field stays open after this. It is hidden by the next update, or refuse keeps it for
    // another try.
    const Location resolved = Location::resolve(field_->text().toStdString(), basePath());
    if (host_)
        host_->submitted(resolved);
    else
        field_->clearFocus();
}

void LocationBar::refuse(const std::string& reason) {
    // The answer may come after the field has been closed, and must not take the focus then.
    if (!fieldVisible())
        return;
    // The reason stays as the tooltip until edit() clears it or another refusal replaces it.
    field_->setToolTip(QString::fromStdString(reason));
    field_->setFocus();
    field_->selectAll();
}

bool LocationBar::handleContextEvent(QWidget* window, QPoint windowPosition, Qt::MouseButton button,
                                     Qt::KeyboardModifiers modifiers) {
    // The result tells whether the press was used up. With the field open, in another window or
    // before the first update, it is left to others.
    if (isHidden() || fieldVisible() || window != this->window() || buttons_.empty())
        return false;
    for (auto* crumb : buttons_) {
        // Crumbs in the overflow menu keep an old frame, which must not catch the press.
        if (crumb->isHidden())
            continue;
        const QRect frame(crumb->mapTo(window, QPoint(0, 0)), crumb->size());
        if (!frame.contains(windowPosition))
            continue;
        const std::string path = crumb->toolTip().toStdString();
        if (path.empty())
            return false;
        if (button == Qt::RightButton) {
            if (!host_)
                return false;
            // The press counts as handled even if the host offers no menu for the path.
            if (QMenu* menu = host_->menuForPath(path)) {
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(window->mapToGlobal(windowPosition));
            }
            return true;
        }
        if (button == Qt::MiddleButton) {
            const auto held =
                Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
            // With one of these keys held the middle press opens nothing, but it is still used up.
            if (!(modifiers & held) && host_)
                host_->openPathInTab(path);
            return true;
        }
        return false;
    }
    return false;
}

void LocationBar::hoverOpened(const std::string& path) {
    // Only the first folder opened in a drag stores the route and widths, and it does so before
    // navigate, which may rebuild the bar. Later ones keep them, so the crumbs below an opened
    // parent remain as targets.
    if (!dragRoute_) {
        std::vector<double> widths;
        for (auto* button : buttons_)
            widths.push_back(
                std::max<double>(button->sizeHint().width(), BreadcrumbLayout::minimumWidth));
        dragWidths_ = std::move(widths);
        dragRoute_ = location_;
    }
    if (host_)
        host_->navigate(Location::folder(path));
}

void LocationBar::dragFinished(BreadcrumbButton* button, bool ended) {
    if (rebuilding_)
        return;
    // A button that a rebuild has replaced is no longer in buttons_, and its report counts only
    // with ended set. Without this test, the rebuild after a hover could drop the route in the
    // middle of the drag.
    if (ended || std::find(buttons_.begin(), buttons_.end(), button) != buttons_.end())
        cancelDropHover();
}

void LocationBar::cancelDropHover() {
    for (auto* button : buttons_)
        button->cancelHover();
    dragWidths_.reset();
    if (dragRoute_) {
        // Cleared before update so that route() gives the crumbs of the real location again.
        dragRoute_.reset();
        update(location_);
    }
}

} // namespace ferrowin
