#pragma once
// The row of tabs at the top of a browser window: equal-width tabs in a horizontally scrolling
// area that keeps the selected tab in view, with a thin insertion bar while a tab is dragged
// over it. Each tab is a TabContainer drawing the tab around its title button (a TabButton,
// which turns clicks, middle clicks, right clicks, drags and file drops into callbacks) and its
// close button.

#include "Browser/SharedControls.hpp"
#include "Codec/Uuid.hpp"

#include <QPushButton>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;
class QScrollArea;

namespace ferrowin {

struct TabStripLayout {
    static constexpr double minimumTabWidth = 130, gap = 4, accessoryWidth = 34,
                            accessoryStride = 38, edgeZone = 24, edgeStep = 12;
    double available = 0; // A: the scroll area's width
    double scrollX = 0;   // the scroll area's x in the strip
    double tabWidth = 0;  // T
    double documentWidth = 0;
    std::vector<double> tabs;        // x of each container in the document
    std::vector<double> accessories; // x of each accessory view in the strip

    static TabStripLayout compute(double width, std::size_t tabs, std::size_t accessories,
                                  bool rightToLeft);
};

// What a tab's button asks of the tabs it belongs to; each call names the button's tab.
class TabButtonHost {
public:
    virtual ~TabButtonHost() = default;

    virtual void selectTab(const Uuid& tab) = 0;
    virtual void closeTab(const Uuid& tab) = 0;
    // The tab's context menu, which the button shows and lets go when it closes.
    virtual QMenu* tabMenu(const Uuid& tab) = 0;
    // The operation files dragged over the tab may do there; Qt::IgnoreAction refuses.
    virtual Qt::DropAction tabDropOperation(const Uuid& tab, const QMimeData& data,
                                            bool accepting) = 0;
    virtual void droppedOnTab(const Uuid& tab, const std::vector<std::string>& paths,
                              Qt::DropAction operation) = 0;
    // A press dragged 6 points: a tab drag starts.
    virtual void tabDragStarted(const Uuid& tab, QPoint globalPosition) = 0;
};

class TabButton final : public QPushButton {
public:
    static constexpr double dragThreshold = 6;
    // Held weakly: once the tabs are gone, the button does nothing.
    TabButton(const Uuid& tab, std::weak_ptr<TabButtonHost> host, QWidget* parent = nullptr);

    const Uuid& tabID() const noexcept { return tabID_; }

    void selectTab();
    // The menu a right press shows: the tab menu, else one "Close Tab" item.
    QMenu* menuForEvent();
    bool pressPending() const noexcept { return pressedOrigin_.has_value(); }
    Qt::DropAction dragEntered(const QMimeData& data);
    bool performDrop(const QMimeData& data);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void closeTab();

    Uuid tabID_;
    std::weak_ptr<TabButtonHost> host_;
    std::optional<QPointF> pressedOrigin_;
};

class TabContainer final : public QWidget {
public:
    TabContainer(TabButton* title, QPushButton* close, QWidget* parent = nullptr);
    TabButton* titleButton() const noexcept { return title_; }
    QPushButton* closeButton() const noexcept { return close_; }
    bool hover() const noexcept { return hover_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutButtons();
    TabButton* title_;
    QPushButton* close_;
    bool hover_ = false;
};

class NativeTabStrip final : public QWidget {
public:
    explicit NativeTabStrip(QWidget* parent = nullptr);

    void addArrangedSubview(QWidget* view);
    void removeArrangedSubview(QWidget* view);
    const std::vector<QWidget*>& arranged() const noexcept { return tabs_; }
    std::vector<TabContainer*> containers() const;
    // Edge-scrolls for a pointer at a screen point, and answers where a dragged tab would go.
    std::optional<int> showInsertion(QPoint globalPoint);
    void clearInsertion();
    std::optional<int> insertionIndex() const noexcept { return insertionIndex_; }
    QWidget* insertionIndicator() const noexcept { return indicator_; }
    QScrollArea* scroll() const noexcept { return scroll_; }
    QWidget* document() const noexcept { return document_; }
    int scrollOffset() const;
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeIndicator();
    bool rightToLeft() const { return layoutDirection() == Qt::RightToLeft; }

    QScrollArea* scroll_;
    QWidget* document_;
    std::vector<QWidget*> tabs_;
    bool revealSelection_ = false;
    std::optional<int> insertionIndex_;
    QWidget* indicator_;
};

} // namespace ferrowin
