/*
 * Computes where tabs and accessory views go, paints the tabs and turns pointer input into calls
 * on a host. Adding or removing a view, a resize or a direction change leads to relayout, which
 * takes positions from TabStripLayout::compute, applies them, scrolls to the checked tab if that
 * is pending, and places the insertion bar last. TabContainer views live in the scrolled document,
 * while other views sit beside it and do not scroll. Buttons hold their host weakly and lock it
 * for each use. During a tab drag, showInsertion turns a screen point into an index that is kept
 * until clearInsertion, so later layouts can place the bar again.
 */
#include "Browser/NativeTabStrip.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Model/Localization.hpp"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace ferrowin {

// Shares the width left by the accessories equally among the tabs, but never below the minimum. A
// strip 600 wide with 3 tabs and 1 accessory leaves 562, so each tab is (562 - 8) / 3, about
// 184.7, and the accessory sits at 566. With 5 tabs the share would be 109.2, so 130 is used and
// the document grows to 666, which scrolls.
TabStripLayout TabStripLayout::compute(double width, std::size_t n, std::size_t m,
                                       bool rightToLeft) {
    TabStripLayout layout;
    const double W = width;
    layout.available = std::max(W - accessoryStride * double(m), 0.0);
    const double A = layout.available;
    layout.scrollX = rightToLeft ? W - A : 0;
    // Counting at least one tab keeps the division below valid for an empty strip.
    const double k = double(std::max<std::size_t>(n, 1));
    layout.tabWidth = std::max((A - gap * (k - 1)) / k, minimumTabWidth);
    const double S = layout.tabWidth + gap;
    // The last tab has no gap after it. With no tabs the second term is negative, so the document
    // takes the width of the scroll area.
    layout.documentWidth = std::max(A, S * double(n) - gap);
    for (std::size_t i = 0; i < n; ++i)
        layout.tabs.push_back(rightToLeft ? layout.documentWidth - double(i) * S - layout.tabWidth
                                          : double(i) * S);
    double p = A + gap;
    for (std::size_t i = 0; i < m; ++i) {
        layout.accessories.push_back(rightToLeft ? W - p - accessoryWidth : p);
        p += accessoryStride;
    }
    return layout;
}

// TabButton.

TabButton::TabButton(const Uuid& tab, std::weak_ptr<TabButtonHost> host, QWidget* parent)
    : QPushButton(parent), tabID_(tab), host_(std::move(host)) {
    setCheckable(true);
    setFlat(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);
}

// Checks the button itself, because the mouse handlers do not call QPushButton, whose own toggling
// would also uncheck a selected tab on a second click.
void TabButton::selectTab() {
    setChecked(true);
    if (const auto host = host_.lock())
        host->selectTab(tabID_);
}

void TabButton::closeTab() {
    if (const auto host = host_.lock())
        host->closeTab(tabID_);
}

// The fallback menu is a child of the button, so it goes with the button if it has not been closed
// first.
QMenu* TabButton::menuForEvent() {
    if (const auto host = host_.lock())
        return host->tabMenu(tabID_);
    auto* menu = new QMenu(this);
    addClosureItem(*menu, L("Close Tab"), [this] { closeTab(); });
    return menu;
}

void TabButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        closeTab();
        return;
    }
    // Other buttons are ignored so that the press can travel on to the parent widget.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (isEnabled()) {
        pressedOrigin_ = event->scenePosition();
        setDown(true);
    }
}

// A press becomes either a drag or a click. Moving by (4, 4) is about 5.7 and stays a click, while
// (4, 5) is about 6.4 and starts a drag. Without a host the press stays pending.
void TabButton::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedOrigin_)
        return;
    const QPointF delta = event->scenePosition() - *pressedOrigin_;
    const auto host = host_.lock();
    if (std::hypot(delta.x(), delta.y()) < dragThreshold || !host)
        return;
    // Clearing the press before calling the host makes the drag start once, and the release that
    // follows no longer selects the tab.
    pressedOrigin_.reset();
    setDown(false);
    host->tabDragStarted(tabID_, event->globalPosition().toPoint());
}

void TabButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressedOrigin_ || event->button() != Qt::LeftButton)
        return;
    pressedOrigin_.reset();
    setDown(false);
    // Letting go outside the button abandons the click.
    if (rect().contains(event->position().toPoint()))
        selectTab();
}

void TabButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        pressedOrigin_.reset();
        setDown(false);
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TabButton::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = menuForEvent();
    // popup returns at once, so the menu has to delete itself on closing. This applies to the
    // host's menu too, which must therefore be one that nobody else deletes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

Qt::DropAction TabButton::dragEntered(const QMimeData& data) {
    const auto host = host_.lock();
    const auto operation = host ? host->tabDropOperation(tabID_, data, false) : Qt::IgnoreAction;
    // Any operation other than IgnoreAction can only have come from a live host, so the pointer
    // needs no further test.
    if (operation != Qt::IgnoreAction)
        host->selectTab(tabID_);
    return operation;
}

// Asks the host again, this time with accepting set, and hands over the files only if it still
// agrees and the data holds at least one path. False makes dropEvent ignore the drop.
bool TabButton::performDrop(const QMimeData& data) {
    const auto host = host_.lock();
    const auto operation = host ? host->tabDropOperation(tabID_, data, true) : Qt::IgnoreAction;
    if (operation == Qt::IgnoreAction)
        return false;
    const auto paths = droppedFilePaths(data);
    if (paths.empty())
        return false;
    host->droppedOnTab(tabID_, paths, operation);
    return true;
}

void TabButton::dragEnterEvent(QDragEnterEvent* event) {
    answerDrag(*event, dragEntered(*event->mimeData()));
}

// Asks again on each move, since the answer may change, but leaves the selection to dragEntered.
void TabButton::dragMoveEvent(QDragMoveEvent* event) {
    const auto host = host_.lock();
    answerDrag(*event,
               host ? host->tabDropOperation(tabID_, *event->mimeData(), false) : Qt::IgnoreAction);
}

void TabButton::dropEvent(QDropEvent* event) {
    if (performDrop(*event->mimeData()))
        event->accept();
    else
        event->ignore();
}

// TabContainer.

TabContainer::TabContainer(TabButton* title, QPushButton* close, QWidget* parent)
    : QWidget(parent), title_(title), close_(close) {
    title_->setParent(this);
    close_->setParent(this);
    QFont font = title_->font();
    font.setPointSizeF(10);
    // The weight is taken from the checked state at construction, so the title button must be
    // checked before it is wrapped.
    font.setWeight(title_->isChecked() ? QFont::DemiBold : QFont::Normal);
    title_->setFont(font);
    title_->setLayoutDirection(Qt::LeftToRight);
    close_->setFlat(true);
    setAttribute(Qt::WA_Hover);
}

// Mirrors the two buttons by hand. For a tab 200 wide the title spans 12 to 164 and the close
// button 166 to 190; right to left, the close button spans 10 to 34 and the title 36 to 188.
void TabContainer::layoutButtons() {
    const int w = width(), h = height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    title_->setGeometry(rtl ? 36 : 12, 5, std::max(w - 48, 0), std::max(h - 10, 0));
    close_->setGeometry(rtl ? 10 : w - 34, (h - 24) / 2, 24, 24);
}

void TabContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
}

void TabContainer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        layoutButtons();
        update();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
    }
}

void TabContainer::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void TabContainer::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void TabContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(1, 4, -1, -4);
    QPainterPath path;
    path.addRoundedRect(shape, 9, 9);
    const QPalette& colours = palette();
    // The checked state is read at paint time and wins over hover. A tab that is neither checked
    // nor hovered gets just a thin divider at its trailing edge.
    if (title_->isChecked()) {
        painter.fillPath(path, colours.base());
        QColor line = colours.mid().color();
        line.setAlphaF(0.5);
        painter.setPen(QPen(line, 0.5));
        painter.drawPath(path);
    } else if (hover_) {
        QColor fill = colours.text().color();
        fill.setAlphaF(0.055);
        painter.fillPath(path, fill);
    } else {
        QColor line = colours.mid().color();
        line.setAlphaF(0.6);
        painter.setPen(QPen(line, 0.5));
        const double x = layoutDirection() == Qt::RightToLeft ? 0.5 : width() - 0.5;
        painter.drawLine(QPointF(x, 14), QPointF(x, height() - 14));
    }
}

// NativeTabStrip.

namespace {

// The bar marking where a dragged tab would land, filled with the palette's highlight colour.
class TabInsertionIndicator final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 1.5, 1.5);
        painter.fillPath(path, palette().highlight());
    }
};

} // namespace

NativeTabStrip::NativeTabStrip(QWidget* parent) : QWidget(parent) {
    setObjectName("tabStrip");
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout sizes the document itself; a resizable widget would be fitted to the viewport
    // instead.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    document_ = new QWidget;
    document_->setAutoFillBackground(false);
    scroll_->setWidget(document_);
    // The bar is a child of the strip, not of the document, so it does not scroll along and
    // placeIndicator must convert its position.
    indicator_ = new TabInsertionIndicator(this);
    indicator_->setObjectName("tabInsertion");
    indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator_->hide();
    setFixedHeight(48);
}

std::vector<TabContainer*> NativeTabStrip::containers() const {
    std::vector<TabContainer*> result;
    for (auto* view : tabs_)
        if (auto* container = dynamic_cast<TabContainer*>(view))
            result.push_back(container);
    return result;
}

void NativeTabStrip::addArrangedSubview(QWidget* view) {
    tabs_.push_back(view);
    // The type of the view decides its place: containers scroll with the document, anything else
    // becomes an accessory. setParent hides a widget, hence the show that follows.
    view->setParent(dynamic_cast<TabContainer*>(view) ? document_ : static_cast<QWidget*>(this));
    view->show();
    indicator_->raise();
    revealSelection_ = true;
    relayout();
}

// The view is detached but not deleted, so it belongs to the caller afterwards. No reveal is
// requested, so the removal itself does not ask for a scroll to the selected tab.
void NativeTabStrip::removeArrangedSubview(QWidget* view) {
    std::erase(tabs_, view);
    view->hide();
    view->setParent(nullptr);
    relayout();
}

int NativeTabStrip::scrollOffset() const {
    return scroll_->horizontalScrollBar()->value();
}

void NativeTabStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void NativeTabStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        revealSelection_ = true;
        relayout();
    }
}

void NativeTabStrip::relayout() {
    const auto tabs = containers();
    std::vector<QWidget*> accessories;
    for (auto* view : tabs_)
        if (!dynamic_cast<TabContainer*>(view))
            accessories.push_back(view);
    const int H = height();
    const auto layout =
        TabStripLayout::compute(width(), tabs.size(), accessories.size(), rightToLeft());
    scroll_->setGeometry(int(std::lround(layout.scrollX)), 0, int(std::lround(layout.available)),
                         H);
    document_->resize(int(std::lround(layout.documentWidth)), H);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        tabs[i]->setLayoutDirection(layoutDirection());
        tabs[i]->setGeometry(int(std::lround(layout.tabs[i])), 0, int(std::lround(layout.tabWidth)),
                             H);
    }
    for (std::size_t i = 0; i < accessories.size(); ++i)
        accessories[i]->setGeometry(int(std::lround(layout.accessories[i])), 0, 34, H);
    // Runs after the geometry is set, because ensureWidgetVisible reads it. The request is dropped
    // only once a checked tab is found, so it waits if none is checked yet.
    if (revealSelection_)
        for (auto* tab : tabs)
            if (tab->titleButton()->isChecked()) {
                scroll_->ensureWidgetVisible(tab, 0, 0);
                revealSelection_ = false;
                break;
            }
    // Must follow the scrolling above, as the bar's place depends on the scroll offset.
    placeIndicator();
}

std::optional<int> NativeTabStrip::showInsertion(QPoint globalPoint) {
    if (!window())
        return std::nullopt;
    const QPoint local = mapFromGlobal(globalPoint);
    const int x = local.x();
    const QRect area = scroll_->geometry();
    // Each call near or beyond an edge scrolls by one step of 12, so continued scrolling needs
    // repeated calls.
    if (x < area.left() + TabStripLayout::edgeZone || x > area.right() - TabStripLayout::edgeZone) {
        auto* bar = scroll_->horizontalScrollBar();
        const int step = x < area.left() + TabStripLayout::edgeZone ? -12 : 12;
        const int maximum = std::max(document_->width() - scroll_->viewport()->width(), 0);
        bar->setMaximum(maximum);
        bar->setValue(std::clamp(bar->value() + step, 0, maximum));
    }
    // Mapped after the scrolling, so the index fits what is now under the pointer.
    const int documentX = document_->mapFromGlobal(globalPoint).x();
    const auto tabs = containers();
    int index = int(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // The tab goes before the first one whose middle the pointer has not passed. With tabs 185
        // wide at 0, 189 and 377, a pointer at 200 is past 92.5 but short of 281.5, giving index
        // 1. Past all middles, the index is the number of tabs.
        const double middle = tabs[i]->geometry().center().x() + 0.5;
        if (rightToLeft() ? documentX > middle : documentX < middle) {
            index = int(i);
            break;
        }
    }
    insertionIndex_ = index;
    placeIndicator();
    return index;
}

void NativeTabStrip::clearInsertion() {
    insertionIndex_.reset();
    indicator_->hide();
}

void NativeTabStrip::placeIndicator() {
    if (!insertionIndex_) {
        indicator_->hide();
        return;
    }
    const auto tabs = containers();
    const bool rtl = rightToLeft();
    int x;
    // An index within the row marks that tab's leading edge, and one past the end marks the last
    // tab's trailing edge. An empty row uses the document's leading edge.
    if (std::size_t(*insertionIndex_) < tabs.size()) {
        const QRect frame = tabs[std::size_t(*insertionIndex_)]->geometry();
        x = rtl ? frame.x() + frame.width() : frame.x();
    } else if (!tabs.empty()) {
        const QRect frame = tabs.back()->geometry();
        x = rtl ? frame.x() : frame.x() + frame.width();
    } else {
        x = rtl ? document_->width() : 0;
    }
    const int h = document_->mapTo(this, QPoint(x, 0)).x();
    const QRect area = scroll_->geometry();
    const int left = area.x(), right = area.x() + area.width();
    // An edge that is scrolled out of view hides the bar, though the index is kept.
    if (h < left || h > right) {
        indicator_->hide();
        return;
    }
    // Centres the 3 wide bar on the edge, then keeps it inside the scroll area. In an area from 0
    // to 562, an edge at 562 puts the bar at 559 and an edge at 0 puts it at 0.
    indicator_->setGeometry(std::min(std::max(left, h - 1), std::max(left, right - 3)), 8, 3,
                            std::max(height() - 16, 0));
    indicator_->show();
    indicator_->raise();
}

} // namespace ferrowin
