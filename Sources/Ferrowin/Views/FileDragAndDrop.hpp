#pragma once
// Files dragged over the grid, the list or the outline, and the views' items dragged out. A drop
// goes into the folder of the row under it, else into the folder on show; the window decides
// the operation and performs it. A drag resting over a folder opens that folder. Drags out
// carry the records of their items, so a drop inside the application is bound to them.

#include "Views/DelayedAction.hpp"
#include "Views/FileDragSelection.hpp"
#include "Views/FileViewActions.hpp"

#include "Model/FileItem.hpp"
#include "Model/Location.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"

#include <QModelIndex>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace ferrowin {

// What drops read of the file area.
class FileDropHost {
public:
    virtual ~FileDropHost() = default;

    virtual std::shared_ptr<FileViewActions> actions() const = 0;
    // Where a drop on empty space goes.
    virtual Location locationOnShow() const = 0;
    // A row's item; none for a paged row not loaded yet, which takes no drop.
    virtual std::optional<FileItem> item(std::int64_t row) const = 0;
    virtual bool hasOutline() const = 0;
    virtual std::optional<FileItem> outlineItem(const QModelIndex& index) const = 0;
};

class FileDragAndDrop final {
public:
    // The operations a drag of files offers inside the application.
    static constexpr Qt::DropActions localFileDragMask{Qt::CopyAction | Qt::MoveAction |
                                                       Qt::LinkAction};

    // `main` and `clock` run the hover timer.
    FileDragAndDrop(FileDropHost& host, asio::any_io_executor main, Clock& clock);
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

private:
    Qt::DropAction validateItemDrop(const QMimeData& data, const std::optional<FileItem>& target);
    bool acceptItemDrop(const QMimeData& data, const std::optional<FileItem>& target,
                        Qt::DropAction& performed);

    FileDropHost& host_;
    FileDragSelection fileDrag_;
    std::optional<std::string> hoverPath_;
    // A drag resting over a folder opens it.
    DelayedAction hoverOpen_;
    // A drag out runs Qt's own loop, which may end the views.
    Alive alive_;
};

} // namespace ferrowin
