#pragma once
// The file area of one browser window: the icon grid and the plain list over one listing
// snapshot. It keeps the scroll position across updates; its widgets and which of them is on
// show are FileViewWidgets', the rows held in memory with their path index ResidentListing's,
// its selection is FileViewSelection's, its images and the dimming of cut items are
// FileThumbnails', the rows on screen and their name cells FileVisibleRows'. It decides for every
// new snapshot whether the presentation on show is patched in place or reloaded, and tells its
// window of the user's gestures through FileViewActions and of its own state through
// FileViewEvents.

#include "Views/FileDragAndDrop.hpp"
#include "Views/FileListColumns.hpp"
#include "Views/FileThumbnails.hpp"
#include "Views/FileViewActions.hpp"
#include "Views/FileViewEvents.hpp"
#include "Views/FileViewSelection.hpp"
#include "Views/FileViewWidgets.hpp"
#include "Views/FileVisibleRows.hpp"
#include "Views/OutlineRows.hpp"
#include "Views/ResidentListing.hpp"

#include "Codec/Uuid.hpp"
#include "Listing/ListingSnapshot.hpp"
#include "Model/Preferences.hpp"
#include "Model/SortOrder.hpp"
#include "Model/ViewMode.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"
#include "Thumbnails/ThumbnailController.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class ExpandableList;
class FileRenameController;
class MetadataScheduler;
class MetadataWorker;
class NativeListingPages;
class PagedPresentation;

class FileViews final : public QWidget {
    Q_OBJECT
public:
    static constexpr double dimmedAlpha = FileThumbnails::dimmedAlpha;
    static constexpr auto prefetchDelay = FileThumbnails::prefetchDelay;
    static constexpr Qt::DropActions localFileDragMask = FileDragAndDrop::localFileDragMask;

    // `main` and `clock` run the views' own timers (thumbnail prefetch, a click on a name,
    // a drag resting on a folder).
    FileViews(std::shared_ptr<ThumbnailController> thumbnails,
              std::shared_ptr<MetadataScheduler> metadataScheduler, asio::any_io_executor main,
              Clock& clock, QWidget* parent = nullptr);
    ~FileViews() override;

    // What the window's preferences decide here: thumbnails and which items get one, dates,
    // the grid's caption and single-click opening. Both presentations reload at the next
    // configure().
    void applyPreferences(const Preferences& preferences);
    const Preferences& preferences() const noexcept { return preferences_; }
    // Dims those items at once, also when set to the same value.
    void setCutPaths(std::set<std::string> paths);
    const std::set<std::string>& cutPaths() const noexcept { return thumbnails_->cutPaths(); }
    void setActions(std::weak_ptr<FileViewActions> actions);
    std::weak_ptr<FileViewActions> actionReceiver() const { return actions_; }
    void setEvents(std::weak_ptr<FileViewEvents> events);
    // Tells the window that a read of the listing failed.
    void reportFailure(const std::string& message) const;

    void configure(ViewMode mode, double zoom, const std::vector<std::string>& columns);
    // The columns of the list in use (the outline's when the list is expandable) in their
    // order, with whether each is hidden.
    std::vector<FileListHeaders::ColumnState> listColumnStates() const;
    void setListOptions(FileSortOrder sort, bool hidden);
    void setExpandable(bool on);

    void update(const ListingSnapshot& snapshot, std::set<std::string> selection);
    // A new listing of the location begins; with `keepPagedRows`, a paged one of the same
    // location stays on show, with its selection, until the next snapshot replaces it.
    void setListContext(const Uuid& tab, const Location& location, std::set<std::string> expanded,
                        bool keepPagedRows = false);
    void restoreScroll(double y);
    void reveal(const std::string& path);
    // The paths that should be selected, and the selection of the presentation on show.
    FileViewSelection& selection() const noexcept { return *selection_; }
    // The table, the grid and the stack showing one of them or the outline.
    FileViewWidgets& widgets() const noexcept { return *widgets_; }
    void reloadVisibleView();

    // A paged listing's rows come from its window cache: item() queues a row that is not
    // resident, residentItem() does not.
    std::optional<FileItem> item(std::int64_t row) const;
    std::optional<FileItem> residentItem(std::int64_t row) const;
    std::optional<std::int64_t> rowForPath(const std::string& path) const;
    // The known item of a path: a row of the listing, else of one of the outline's opened
    // folders.
    std::optional<FileItem> knownItem(const std::string& path) const;
    // The known items of the paths.
    std::vector<FileItem> metadata(const std::set<std::string>& paths) const;
    // The rows of the listing on show (a paged listing's count).
    std::int64_t rowCount() const noexcept;

    // The paged window and its presentation, created on first use.
    NativeListingPages& pagedRows();
    PagedPresentation& pagedPresentation();
    bool isPaged() const noexcept;

    // Inline rename of one item, made on first use; a name is being edited.
    FileRenameController& renameController();
    bool editingName() const noexcept;

    // The cells' images and the grid's thumbnail prefetch.
    FileThumbnails& thumbnails() const noexcept { return *thumbnails_; }
    // The rows on screen and their name cells.
    FileVisibleRows& visibleRows() const noexcept { return *visibleRows_; }
    // The outline's rows, its preparation and its opened folders' loads.
    OutlineRows& outline() noexcept { return outline_; }

    // The expandable list lists opened folders through `workers`, building its nodes on
    // `background`; until this is called the list is the plain table even when expandable.
    void setOutlineWorkers(std::shared_ptr<MetadataWorker> workers,
                           asio::any_io_executor background);
    ExpandableList* expandableList() const noexcept { return outline_.joinedList(); }
    // Whether a selected path that is no row of `roots` may still be selected in an opened
    // folder of the outline.
    bool canRestoreExpandedSelection(const std::string& path, const ListingSnapshot& roots) const;

    // Drops on the views, drags out of them (a paged listing's too) and a drag's hover over a
    // folder.
    FileDragAndDrop& drops() const noexcept { return *drops_; }

    // The listing held in memory and the snapshot on show; a paged listing's known rows are in
    // pagedPresentation().
    const ResidentListing& resident() const noexcept { return resident_; }
    const Uuid& listGeneration() const noexcept { return listGeneration_; }
    // The remembered opened folders (the outline's, once it is joined).
    const std::set<std::string>& expandedPaths() const noexcept { return outline_.expandedPaths(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class ItemView { table, grid, outline };
    class ItemHost;
    class RowsSource;
    class ThumbnailsHost;
    class DropHost;
    class SelectionHost;
    class VisibleRowsHost;
    class WidgetsHost;
    void wireTable();
    void wireGrid();
    void reportColumns();
    // The user clicked a column header of either list.
    void headerSortChanged(std::string_view column, bool ascending);
    std::shared_ptr<FileViewActions> receiver() const { return actions_.lock(); }
    void presentationDidChange() const;

    void wireOutline();
    void showOutlineRows();
    void installPaged(const ListingSnapshot& snapshot, std::set<std::string> selection);
    std::unique_ptr<PagedPresentation> makePagedPresentation();
    // Inline rename parks listings while a name is edited.
    bool parkedForInlineRename(const ListingSnapshot& snapshot,
                               const std::set<std::string>& selection);

    std::shared_ptr<MetadataScheduler> metadataScheduler_;
    asio::any_io_executor main_;
    Clock& clock_;
    std::weak_ptr<FileViewActions> actions_;
    std::weak_ptr<FileViewEvents> events_;
    Preferences preferences_;

    std::unique_ptr<FileThumbnails> thumbnails_;
    std::unique_ptr<FileDragAndDrop> drops_;
    class PagingHost;
    std::unique_ptr<PagedPresentation> paged_;
    OutlineRows outline_;
    std::unique_ptr<FileViewWidgets> widgets_;
    std::unique_ptr<FileListColumns> columns_;
    std::unique_ptr<FileViewSelection> selection_;
    std::unique_ptr<FileVisibleRows> visibleRows_;
    class OutlineHost;

    ResidentListing resident_;
    bool updating_ = false;
    Uuid listGeneration_ = Uuid::random();
    Location listLocation_;

    FileRenameController* renameController_ = nullptr;
};

} // namespace ferrowin
