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
#include <memory>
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

class Sidebar;

// The sidebar's list of places: its middle clicks, menus, drags and drops are the sidebar's.
class PlacesTable final : public QListWidget {
public:
    explicit PlacesTable(Sidebar& places);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    QStringList mimeTypes() const override;

private:
    Sidebar& places_;
};

// What the sidebar asks of the window that shows it.
class SidebarHost {
public:
    virtual ~SidebarHost() = default;

    virtual void navigate(const Location& location) = 0;
    virtual void openTab(const Location& location) = 0;
    virtual void openWindow(const Location& location) = 0;
    virtual void properties(const std::string& path) = 0;
    virtual void renameBookmark(const Uuid& id) = 0;
    // Moves a bookmark to the place of another.
    virtual void reorderBookmark(const Uuid& id, const Uuid& before) = 0;
    virtual void removeBookmark(const Uuid& id) = 0;
    // The operation files dragged over a place may do there, and their drop.
    virtual Qt::DropAction dropOperation(const QMimeData& data, const Location& location,
                                         bool accepting) = 0;
    virtual void filesDropped(const std::vector<std::string>& paths, const Location& at,
                              Qt::DropAction operation) = 0;
    virtual void showOperations() = 0;
};

class Sidebar final : public QWidget {
public:
    explicit Sidebar(QWidget* parent = nullptr);

    // Without a host the sidebar shows its places and opens none; its menus offer no
    // Properties.
    void setHost(std::unique_ptr<SidebarHost> host) { host_ = std::move(host); }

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool live(int row) const;
    // Watches the user-dirs file and the folders that hold the places, so that a place created
    // or removed while the window is open is added or dropped.
    void watchPlaces();
    void placesChanged();

    std::unique_ptr<SidebarHost> host_;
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
