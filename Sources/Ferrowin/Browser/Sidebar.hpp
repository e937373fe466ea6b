#pragma once
// The left column of a browser window: a header with "Places" and the main-menu button, a
// table of places, bookmarks and other locations, and the operations area the window fills
// while file operations exist. It keeps no state beyond its rows; every action goes to its
// window through callbacks, and the bookmarks come from the application.

#include "Browser/SharedControls.hpp"
#include "Model/Location.hpp"
#include "Session/Bookmark.hpp"

#include <QListWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QLabel;
class QMenu;
class QMimeData;
class QProgressBar;

namespace ferrowin {

struct SidebarRow {
    std::string title;
    std::string symbol;
    std::optional<Location> location; // none for the section header and the spacer
    std::optional<Uuid> bookmark;
    bool operator==(const SidebarRow&) const = default;
};

// The pasteboard type of a dragged bookmark; its text is the bookmark's upper-case UUID.
inline constexpr const char* bookmarkMimeType = "nl.pmorvik.tarnquill.bookmark";

// The table of places, with the middle-click and context-menu hooks the sidebar sets.
class PlacesTable final : public QListWidget {
public:
    explicit PlacesTable(QWidget* parent = nullptr);
    std::function<void(int)> middleClicked;
    std::function<QMenu*(int)> customMenu;
    std::function<Qt::DropAction(int, const QMimeData&)> validateDrop;
    std::function<bool(int, const QMimeData&)> acceptDrop;
    std::function<QMimeData*(int)> dragData;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    QStringList mimeTypes() const override;
};

class Sidebar final : public QWidget {
public:
    explicit Sidebar(QWidget* parent = nullptr);

    // The rows for these bookmarks: the nine places, the bookmarks under their header, a
    // spacer and "Other Locations".
    static std::vector<SidebarRow> rowsFor(const std::vector<Bookmark>& bookmarks);

    void update(const std::vector<Bookmark>& bookmarks);
    void select(const Location& location);
    const std::vector<SidebarRow>& rows() const noexcept { return rows_; }

    // The row's context menu; none for a row without a location. The caller owns it.
    QMenu* contextMenu(int row);
    // The drop rule of a row, and the drop itself.
    Qt::DropAction validateDrop(int row, const QMimeData& data);
    bool acceptDrop(int row, const QMimeData& data);
    // The drag data of a row: a bookmark row only.
    QMimeData* dragData(int row) const;
    void chosen();
    void middleClick(int row);

    PlacesTable* table() const noexcept { return table_; }
    QPushButton* operations() const noexcept { return operations_; }
    QProgressBar* operationProgress() const noexcept { return operationProgress_; }
    QLabel* operationSummary() const noexcept { return operationSummary_; }
    ActionButton* mainMenu() const noexcept { return mainMenu_; }
    QWidget* operationArea() const noexcept { return operationArea_; }

    std::function<void(const Location&)> navigate;
    std::function<void(const Location&)> openTab;
    std::function<void(const Location&)> openWindow;
    std::function<void(const std::string&)> properties;
    std::function<void(const Uuid&)> rename;
    std::function<void(const Uuid&, const Uuid&)> reorder;
    std::function<void(const Uuid&)> remove;
    std::function<void(const std::vector<std::string>&, const Location&, Qt::DropAction)>
        filesDropped;
    std::function<Qt::DropAction(const QMimeData&, const Location&, bool accepting)> dropOperation;
    std::function<void()> showOperations;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool live(int row) const;
    // Watches the user-dirs file and the folders that hold the places, so that a place created
    // or removed while the window is open is added or dropped.
    void watchPlaces();
    void placesChanged();

    PlacesTable* table_;
    QPushButton* operations_;
    QProgressBar* operationProgress_;
    QLabel* operationSummary_;
    ActionButton* mainMenu_;
    QWidget* operationArea_;
    std::vector<SidebarRow> rows_;
    std::vector<Bookmark> bookmarks_;
    QFileSystemWatcher* placesWatch_;
};

} // namespace ferrowin
