#pragma once
// The file area's widgets: the plain table and the icon grid with their rows models, and the
// stack that shows one of them, or the outline once it has joined and the list is expandable.
// It knows which presentation is on show, which needs a reload before it shows again and where
// one put away was scrolled to; what fills the rows is the file area's. Main thread only.

#include "Listing/ListingSnapshot.hpp"
#include "Model/ViewMode.hpp"

#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class QAbstractItemView;
class QStackedLayout;
class QWidget;

namespace ferrowin {

class ExpandableList;
class FileCollection;
class FileItemViewHost;
class FileRowsModel;
class FileRowsSource;
class FileTable;
class OutlineRows;

// What the widgets tell the file area.
class FileViewWidgetsHost {
public:
    virtual ~FileViewWidgetsHost() = default;

    // A presentation not on show gave its rows up: the images of its cells go with them.
    virtual void rowsDiscarded(ViewMode presentation) = 0;
};

class FileViewWidgets final {
public:
    // What the table's and the grid's rows show, and what each item view (the outline's once
    // it joins) asks of the file area.
    struct Sources {
        std::shared_ptr<FileRowsSource> tableRows;
        std::shared_ptr<FileRowsSource> gridRows;
        std::shared_ptr<FileItemViewHost> tableHost;
        std::shared_ptr<FileItemViewHost> gridHost;
        std::shared_ptr<FileItemViewHost> outlineHost;
    };

    // The widgets are children of `area`, laid out in a stack filling it; `outline` outlives
    // the widget set.
    FileViewWidgets(QWidget& area, OutlineRows& outline, Sources sources,
                    std::unique_ptr<FileViewWidgetsHost> host);
    ~FileViewWidgets();
    FileViewWidgets(const FileViewWidgets&) = delete;
    FileViewWidgets& operator=(const FileViewWidgets&) = delete;

    FileTable& table() const noexcept { return *table_; }
    FileRowsModel& tableModel() const noexcept { return *tableModel_; }
    FileCollection& grid() const noexcept { return *grid_; }
    FileRowsModel& gridModel() const noexcept { return *gridModel_; }
    // The outline's view joins the stack with the table's columns, cells and drawing.
    void joinOutline(ExpandableList& list);

    ViewMode mode() const noexcept { return mode_; }
    bool expandable() const noexcept { return expandable_; }
    bool listOnShow() const noexcept { return mode_ == ViewMode::list; }
    // The outline is the list on show.
    bool outlineOnShow() const noexcept;
    // The table, the grid or the outline, whichever is on show.
    QAbstractItemView& viewOnShow() const;
    // Shows the presentation of `mode`; one that comes on show reloads first.
    void show(ViewMode mode);
    // The list becomes the outline, once it has joined, or the plain table again; it reloads
    // before it shows.
    void setExpandable(bool on);
    // Brings the view on show to the front of the stack.
    void raise();
    // The grid's icons and slots for icons of `zoom` points.
    void setZoom(double zoom);
    QSize gridItemSize() const noexcept { return gridItemSize_; }
    void setSingleClick(bool on);
    void focus();

    // The content offset of the view on show.
    QPoint scrollOrigin() const;
    void scrollTo(QPoint origin);
    // Scrolls the table or the grid on show to one of its rows.
    void scrollToRow(std::int64_t row);

    // Whether the list (the outline's too) or the grid must be reloaded before it shows again.
    bool needsReload(ViewMode presentation) const noexcept;
    void setNeedsReload(ViewMode presentation, bool needed) noexcept;
    void reloadAllLater() noexcept;
    // The table or the grid on show shows the rows, or a paged listing's `count` rows.
    void reload(const ListingRows& rows);
    void reloadPaged(std::int64_t count);
    // The table or the grid on show goes back to where it was scrolled when it was put away.
    void scrollBack();
    // The presentations not on show give their rows up, keeping where they were scrolled.
    void discardInactive();
    // Every cell of every presentation is drawn again.
    void refreshCells();

private:
    // What each of the table and the grid needs before it shows again: a reload, and once
    // discarded while the other was on show, the scroll position it had. The list's reload is
    // the outline's too.
    struct PresentationState {
        bool needsReload = true;
        bool discarded = false;
        std::optional<QPoint> discardedScroll;
    };
    void buildTable(QWidget& area, std::shared_ptr<FileRowsSource> rows);
    void buildGrid(QWidget& area, std::shared_ptr<FileRowsSource> rows);
    void takeTableLook(ExpandableList& list) const;
    PresentationState& stateOf(ViewMode presentation) noexcept;
    const PresentationState& stateOf(ViewMode presentation) const noexcept;
    FileRowsModel& modelOnShow() const noexcept;

    OutlineRows& outline_;
    std::unique_ptr<FileViewWidgetsHost> host_;
    // The item views' hosts (the table's, the grid's, the outline's): the views hold them weakly.
    std::array<std::shared_ptr<FileItemViewHost>, 3> itemHosts_;
    QStackedLayout* stack_ = nullptr;
    FileTable* table_ = nullptr;
    FileRowsModel* tableModel_ = nullptr;
    FileCollection* grid_ = nullptr;
    FileRowsModel* gridModel_ = nullptr;
    PresentationState listState_;
    PresentationState gridState_;
    // The first show is a change of mode.
    ViewMode mode_ = ViewMode::list;
    bool expandable_ = false;
    QSize gridItemSize_;
};

} // namespace ferrowin
