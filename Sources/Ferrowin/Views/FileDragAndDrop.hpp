#pragma once
// Files dragged over the grid, the list or the outline, and the views' items dragged out. A drop
// goes into the folder of the row under it, else into the folder on show; the window decides
// the operation and performs it. A drag resting over a folder opens that folder. Drags out
// carry the records of their items, so a drop inside the application is bound to them; a paged
// listing's are loaded from its page source before its drag starts.

#include "Views/DelayedAction.hpp"
#include "Views/FileDragSelection.hpp"
#include "Views/FileViewActions.hpp"
#include "Views/PagedFileDrag.hpp"

#include "Model/FileItem.hpp"
#include "Model/Location.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"

#include <QModelIndex>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMimeData;
class QMouseEvent;
class QWidget;

namespace ferrowin {

class ListingPageSource;

// What drops and drags read of the file area; a paged drag holds it weakly.
class FileDropHost : public PagedDragOrigin {
public:
    virtual std::shared_ptr<FileViewActions> actions() const = 0;
    // Where a drop on empty space goes.
    virtual Location locationOnShow() const = 0;
    // A row's item; none for a paged row not loaded yet, which takes no drop.
    virtual std::optional<FileItem> item(std::int64_t row) const = 0;
    virtual bool hasOutline() const = 0;
    virtual std::optional<FileItem> outlineItem(const QModelIndex& index) const = 0;
    // The page source of a paged listing on show; none for a resident listing.
    virtual std::shared_ptr<ListingPageSource> pagedSource() const = 0;
    // The outline's selected paged rows and loaded children of opened folders; none while a
    // selected child has no item yet.
    virtual std::optional<PagedNativeSelection> outlineSelection() const = 0;
};

class FileDragAndDrop final {
public:
    // The operations a drag of files offers inside the application.
    static constexpr Qt::DropActions localFileDragMask{Qt::CopyAction | Qt::MoveAction |
                                                       Qt::LinkAction};

    // `main` and `clock` run the hover timer and a paged drag's loading.
    FileDragAndDrop(std::shared_ptr<FileDropHost> host, asio::any_io_executor main, Clock& clock);
    FileDragAndDrop(const FileDragAndDrop&) = delete;
    FileDragAndDrop& operator=(const FileDragAndDrop&) = delete;

    // A drag of files over a row (none: empty space): the operation the window allows, into
    // the folder of that row when it is one, else into the folder on show.
    Qt::DropAction validateDrop(const QMimeData& data, std::optional<std::int64_t> row);
    // The same drop performed; false when it is refused.
    bool acceptDrop(const QMimeData& data, std::optional<std::int64_t> row,
                    Qt::DropAction& performed);
    // The same over a row of the outline (an invalid index: empty space).
    Qt::DropAction validateOutlineDrop(const QMimeData& data, const QModelIndex& index);
    bool acceptOutlineDrop(const QMimeData& data, const QModelIndex& index,
                           Qt::DropAction& performed);
    // Drag hover over a folder; none ends it.
    void hover(const std::optional<FileItem>& item);
    const std::optional<std::string>& hoverPath() const noexcept { return hoverPath_; }
    // Drags the items out of `view`, bound to what the views know of them; false when there is
    // nothing to drag or another drag runs.
    bool startItemDrag(QWidget& view, const std::vector<FileItem>& items);
    FileDragSelection& fileDragSelection() noexcept { return fileDrag_; }

    // Drags of a paged listing's rows out of `view`, loaded from its page source before they
    // start. Both answer false for a resident listing (the native drag goes ahead) and true
    // otherwise, whether or not a paged drag was prepared; without an event nothing is prepared.
    bool preparePagedDrag(QWidget& view, const std::set<std::int64_t>& rows,
                          const QMouseEvent* event);
    // The outline's selected rows: its paged rows and the loaded children of its opened
    // folders, without what lies inside a dragged folder. A selected child whose item has not
    // loaded keeps any drag from starting.
    bool preparePagedOutlineDrag(QWidget& outline, const QMouseEvent* event);
    void cancelPagedDrag() { pagedDrag_.cancel(); }
    PagedFileDrag& pagedDrag() noexcept { return pagedDrag_; }

private:
    Qt::DropAction validateItemDrop(const QMimeData& data, const std::optional<FileItem>& target);
    bool acceptItemDrop(const QMimeData& data, const std::optional<FileItem>& target,
                        Qt::DropAction& performed);
    bool preparePaged(QWidget& view, PagedFileSelection selection, const QMouseEvent* event,
                      bool pruneChildren);

    std::shared_ptr<FileDropHost> host_;
    PagedFileDrag pagedDrag_;
    FileDragSelection fileDrag_;
    std::optional<std::string> hoverPath_;
    // A drag resting over a folder opens it.
    DelayedAction hoverOpen_;
    // A drag out runs Qt's own loop, which may end the views.
    Alive alive_;
};

} // namespace ferrowin
